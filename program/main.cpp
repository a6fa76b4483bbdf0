// Quillmar: sort a folder of photos into "keep" and "rejected".
// Like a Dear ImGui example main: gather the arguments, run, turn the outcome into
// the exit code. Per-monitor scaling is the toolkit host's (it scales to the monitor). A signal
// that ends the session ends the run as a window close does, and then the process, by it.
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/end_signals.h"
#include "platform/launching.h"
#include "platform/standard_streams.h"
#include "program/program_icon.h"
#include "ui/launch.h"

int main(int argc, char** argv) {
  // Before anything opens a file: a closed stderr must not be handed to the program's own.
  platform::prepare_standard_streams();
  // Before any thread exists: an inherited, ignored SIGCHLD would hide the opener's exit status,
  // and every thread must inherit the blocked end signals.
  platform::reset_child_signal();
  toolkit::EndRequest end_request;
  platform::EndSignals end_signals;
  end_signals.on_end([&end_request] { end_request.request(); });
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  // A window's close gets the signals' bound: an engine stuck on a card cannot keep the process.
  const auto error = launch::run(arguments, std::span(program::icon_png, program::icon_png_size), &end_request,
                                 [&end_signals] { end_signals.end_begun(); });
  end_signals.end_by_received_signal();
  if (!error) return 0;
  if (const auto* stop = std::get_if<launch::StartupStop>(&*error)) {
    platform::write_error_line(stop->message);
    return 101;
  }
  platform::write_error_line("Error: " + std::get<launch::ToolkitFailure>(*error).description);
  return 1;
}
