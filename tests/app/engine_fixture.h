#pragma once
// Real temporary photo folders for the engine's tests, and a view of a folder tree
// as (relative path -> content) that shows any lost, overwritten or stray file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/engine.h"
#include "app/file_version.h"
#include "platform/files.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_folder.h"

namespace engine_test {

namespace fs = std::filesystem;

using testing_support::read_file;
using testing_support::TempFolder;

inline void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// Every file and folder below `root`, relative: files map to their content,
// folders to "<dir>", links to "-> target".
inline std::map<std::string, std::string> layout(const std::string& root) {
  std::map<std::string, std::string> result;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = entry.path().string().substr(root.size() + 1);
    if (entry.is_symlink()) {
      result[relative] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      result[relative] = "<dir>";
    } else {
      result[relative] = read_file(entry.path().string());
    }
  }
  return result;
}

// Creates each named file with its name as content, so every file is unique.
inline void make_files(const TempFolder& folder, const std::vector<std::string>& names) {
  for (const auto& name : names) folder.write(name, name);
}

inline std::vector<std::string> file_names(const engine::Photo& photo) {
  std::vector<std::string> names;
  for (const auto& file : photo.files) names.push_back(fs::path(file).filename().string());
  return names;
}

inline std::vector<std::vector<std::string>> photo_names(const std::vector<engine::Photo>& photos) {
  std::vector<std::vector<std::string>> names;
  for (const auto& photo : photos) names.push_back(file_names(photo));
  return names;
}

inline std::uint64_t id_of(const engine::Engine& engine, const std::string& first_file_name) {
  for (const auto& photo : engine.photos)
    if (fs::path(photo.files.front()).filename() == first_file_name) return photo.id;
  ADD_FAILURE() << "no photo " << first_file_name;
  return ~std::uint64_t{0};
}

inline engine::Engine make_engine() { return engine::Engine(engine::collect_capture_records); }

// The list once the opening's capture records are in, as the engine loop merges them: the form
// in which an undo lists the folder again.
inline std::vector<engine::Photo> photos_with_records(engine::Engine& engine) {
  engine.apply_capture_times(engine.collect_records(engine.photos));
  return engine.photos;
}

// The photos with each file's version as it is now: a file moved away and back has a new
// status-change time, so an undo lists its photo with a new version.
inline std::vector<engine::Photo> with_versions_now(std::vector<engine::Photo> photos) {
  for (auto& photo : photos) {
    photo.versions.clear();
    for (const auto& file : photo.files) photo.versions.push_back(catalog::file_version(file));
  }
  return photos;
}

// Sets a file's last-write time to whole seconds since 1970.
inline void set_write_time(const std::string& path, std::int64_t seconds) {
  const auto time = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  fs::last_write_time(path, time);
}

}  // namespace engine_test
