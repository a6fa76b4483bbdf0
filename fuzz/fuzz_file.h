#pragma once
// The fuzzers' input as a file, since every decoder reads from a path.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

class FuzzFile {
 public:
  FuzzFile(const std::uint8_t* data, std::size_t size, const std::string& extension) {
    path_ = "/tmp/quillmar-fuzz-" + std::to_string(::getpid()) + "." + extension;
    if (std::FILE* file = std::fopen(path_.c_str(), "wb")) {
      std::fwrite(data, 1, size, file);
      std::fclose(file);
    }
  }
  ~FuzzFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};
