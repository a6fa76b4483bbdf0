#pragma once
// A card image on a loop device, for tests that run as root, and whether a tool is installed.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>
#include <utility>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testing_support {

// An image file attached to a free loop device; detached again with its owner, and by the
// system once nothing holds it any more, should the test end without its owner.
class LoopDevice {
 public:
  static std::expected<LoopDevice, std::string> attach(const std::string& image) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return std::unexpected(std::string("no loop devices: /dev/loop-control: ") + std::strerror(errno));
    const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    std::string error = std::string("cannot open ") + image + ": " + std::strerror(errno);
    // Another program may take the free device first: ask again.
    for (int attempt = 0; file >= 0 && attempt < 10; ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) {
        error = std::string("no free loop device: ") + std::strerror(errno);
        break;
      }
      std::string path = "/dev/loop" + std::to_string(number);
      const int device = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (device < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        break;
      }
      if (::ioctl(device, LOOP_SET_FD, file) == 0) {
        loop_info64 info {};
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        (void)::ioctl(device, LOOP_SET_STATUS64, &info);
        ::close(file);
        ::close(control);
        return LoopDevice(device, std::move(path));
      }
      error = "cannot attach " + path + ": " + std::strerror(errno);
      const bool taken = errno == EBUSY;
      ::close(device);
      if (!taken) break;
    }
    if (file >= 0) ::close(file);
    ::close(control);
    return std::unexpected(error);
  }

  LoopDevice(LoopDevice&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
  LoopDevice& operator=(LoopDevice&&) = delete;
  LoopDevice(const LoopDevice&) = delete;
  ~LoopDevice() {
    if (fd_ < 0) return;
    (void)::ioctl(fd_, LOOP_CLR_FD, 0);
    ::close(fd_);
  }

  const std::string& path() const { return path_; }

 private:
  LoopDevice(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

inline bool have_command(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace testing_support
