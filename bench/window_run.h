#pragma once
// What the benchmarks that open a real window share: the process's CPU time, and the run of an
// App in a "Quillmar" window with its own application folder.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "toolkit/toolkit.h"

namespace bench {

// User and system time of every thread of the process, in seconds.
inline double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the App that `make` builds in a window of the default size until it closes, with
// LOCALAPPDATA set to `app_data`. Returns main's exit code: 0, or 1 after the toolkit's error.
inline int run_in_window(const char* app_data, std::function<std::unique_ptr<toolkit::App>(toolkit::CreationContext&)> make) {
  ::setenv("LOCALAPPDATA", app_data, 1);
  toolkit::WindowOptions options;
  options.title = "Quillmar";
  auto result = toolkit::run_native("Quillmar", options, [&](toolkit::CreationContext& creation) { return make(creation); });
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace bench
