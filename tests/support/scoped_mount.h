#pragma once
// Mounts for tests that run as root: a scratch file system, and bind mounts that put one
// folder at another place as a card is mounted at a fixed place. Each is unmounted by its
// owner, also when the test fails, so no mount outlives the test.
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>
#include <utility>

namespace testing_support {

class ScopedMount {
 public:
  // A fresh, empty file system in memory at the folder `target`; what it holds goes with it.
  static std::expected<ScopedMount, std::string> scratch(const std::string& target) {
    return made(target, ::mount("quillmar-test", target.c_str(), "tmpfs", 0, "size=4m"));
  }
  // The folder `upper` seen at the folder `target` through an overlay on the empty folder
  // `lower`; `work` is the overlay's own, on the file system of `upper`. Each mount has a device
  // number of its own, as a card has that comes back through another reader or a FUSE mount.
  static std::expected<ScopedMount, std::string> overlay(const std::string& lower, const std::string& upper,
                                                         const std::string& work, const std::string& target) {
    const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    return made(target, ::mount("quillmar-test", target.c_str(), "overlay", 0, options.c_str()));
  }
  // The folder `source` also seen at the folder `target`.
  static std::expected<ScopedMount, std::string> bind(const std::string& source, const std::string& target) {
    return made(target, ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr));
  }
  // The file system of type `type` on the block device `device` at the folder `target`.
  static std::expected<ScopedMount, std::string> device(const std::string& device, const std::string& type,
                                                        const std::string& target) {
    return made(target, ::mount(device.c_str(), target.c_str(), type.c_str(), 0, nullptr));
  }
  // The exFAT file system on the block device `device` at the folder `target`, through FUSE
  // (mount.exfat-fuse), as a card reader's card is on many systems. The folder must be empty.
  static std::expected<ScopedMount, std::string> exfat_fuse(const std::string& device, const std::string& target) {
    if (device.find('\'') != std::string::npos || target.find('\'') != std::string::npos)
      return std::unexpected("a quote in " + device + " or " + target);
    struct stat before {};
    if (::stat(target.c_str(), &before) != 0) return std::unexpected("cannot look at " + target);
    const int status = std::system(("mount.exfat-fuse '" + device + "' '" + target + "' >/dev/null").c_str());
    if (status != 0) return std::unexpected("mount.exfat-fuse " + device + " failed: status " + std::to_string(status));
    ScopedMount mounted(target);
    // A mount that did not happen would leave the folder on the file system it is on.
    struct stat after {};
    if (::stat(target.c_str(), &after) != 0 || after.st_dev == before.st_dev)
      return std::unexpected("mount.exfat-fuse left " + target + " unmounted");
    return mounted;
  }

  ScopedMount(ScopedMount&& other) noexcept : target_(std::exchange(other.target_, {})) {}
  ScopedMount& operator=(ScopedMount&&) = delete;
  ScopedMount(const ScopedMount&) = delete;
  ~ScopedMount() { (void)unmount(); }

  // Unmounts now; the folder stays, empty, as a mount point does. A mount that is busy is
  // detached, so it is gone for every later look. Empty text on success.
  std::string unmount() {
    if (target_.empty()) return {};
    const std::string target = std::exchange(target_, {});
    if (::umount2(target.c_str(), 0) == 0) return {};
    const std::string error = std::strerror(errno);
    (void)::umount2(target.c_str(), MNT_DETACH);
    return "cannot unmount " + target + ": " + error;
  }

 private:
  explicit ScopedMount(std::string target) : target_(std::move(target)) {}
  static std::expected<ScopedMount, std::string> made(const std::string& target, int status) {
    if (status != 0) {
      const std::string error = std::strerror(errno);
      return std::unexpected("cannot mount at " + target + ": " + error);
    }
    return ScopedMount(target);
  }

  std::string target_;  // empty once unmounted
};

}  // namespace testing_support
