#pragma once
// A temporary folder for one test, removed with everything in it afterwards.
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testing_support {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmar-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string path(std::string_view name) const { return *this / name; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Creates a file (and its parent folders) holding `content`; returns its path.
  std::string write(std::string_view name, std::string_view content = "x") const {
    const std::string file = *this / name;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  // The same for a fixture that must be there: a file that cannot be written throws.
  std::string write(std::string_view name, std::span<const std::byte> content) const {
    const std::string file = write(name, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    if (std::filesystem::file_size(file) != content.size()) throw std::runtime_error("cannot write fixture " + file);
    return file;
  }

 private:
  std::string path_;
};

}  // namespace testing_support
