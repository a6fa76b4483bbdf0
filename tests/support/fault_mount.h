#pragma once
// The FUSE pass-through of tests/support/fault_fs.c mounted over a folder, for tests that run as
// root. Unmounted by its owner, also when the test fails; its daemon ends with the mount.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <expected>
#include <string>
#include <utility>

namespace testing_support {

// Why the pass-through cannot be mounted here, or empty text.
inline std::string fault_mount_unavailable() {
  if (::geteuid() != 0) return "mounting the FUSE pass-through needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0) return "no fusermount3 (fuse3)";
  return {};
}

class FaultMount {
 public:
  // `program` is the built pass-through; `mode` one of its modes with its flags; `options` FUSE's
  // mount options, such as the kernel's cache times.
  static std::expected<FaultMount, std::string> mount(const std::string& program, const std::string& mode,
                                                      const std::string& backing, const std::string& target,
                                                      const std::string& options = {}) {
    for (const std::string* text : {&mode, &backing, &target, &options})
      if (text->find('\'') != std::string::npos) return std::unexpected("a quote in " + *text);
    struct stat before {};
    if (::stat(target.c_str(), &before) != 0) return std::unexpected("cannot look at " + target);
    std::string command = "'" + program + "' '" + mode + "' '" + backing + "' '" + target + "'";
    if (!options.empty()) command += " -o '" + options + "'";
    if (const int status = std::system(command.c_str()); status != 0)
      return std::unexpected("the pass-through did not mount: status " + std::to_string(status));
    FaultMount mounted(target);
    struct stat after {};
    if (::stat(target.c_str(), &after) != 0 || after.st_dev == before.st_dev)
      return std::unexpected("the pass-through left " + target + " unmounted");
    return mounted;
  }

  FaultMount(FaultMount&& other) noexcept : target_(std::exchange(other.target_, {})) {}
  FaultMount& operator=(FaultMount&&) = delete;
  FaultMount(const FaultMount&) = delete;
  ~FaultMount() { (void)unmount(); }

  // Empty text on success; a busy mount is detached, so it is gone for every later look.
  std::string unmount() {
    if (target_.empty()) return {};
    const std::string target = std::exchange(target_, {});
    if (std::system(("fusermount3 -u '" + target + "'").c_str()) == 0) return {};
    (void)std::system(("fusermount3 -u -z '" + target + "' >/dev/null 2>&1").c_str());
    return "cannot unmount " + target;
  }

 private:
  explicit FaultMount(std::string target) : target_(std::move(target)) {}
  std::string target_;  // empty once unmounted
};

}  // namespace testing_support
