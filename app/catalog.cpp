// Folder scan: one directory listing grouped into photos. A camera-RAW file joins
// the RAW and JPEG files of its stem; every other file is a photo of its own.
#include "app/catalog.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <fmt/format.h>
#include <map>
#include <span>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/path_order.h"
#include "platform/listing.h"

namespace catalog {
namespace {

constexpr std::array<std::string_view, 18> raw_extensions = {
    "raw", "nef", "nrw", "cr2", "cr3", "arw", "sr2", "srf", "dng",
    "orf", "rw2", "raf", "pef", "srw", "3fr", "iiq", "rwl", "x3f"};

constexpr std::array<std::string_view, 11> other_photo_extensions = {
    "jpeg", "jpg", "png", "gif", "bmp", "tif", "tiff", "webp", "heic", "heif", "avif"};

bool contains(std::span<const std::string_view> set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool is_jpeg_extension(std::string_view extension) { return extension == "jpg" || extension == "jpeg"; }

bool is_ascii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Invalid UTF-8 becomes U+FFFD; then the full default lower-case mapping (final sigma included).
std::string lower_text(std::string_view bytes) {
  if (is_ascii(bytes)) {
    // The Unicode mapping of ASCII is ASCII's own; skip ICU for the common case.
    std::string result(bytes);
    for (char& c : result)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
  }
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())));
  text.toLower(icu::Locale::getRoot());
  std::string result;
  text.toUTF8String(result);
  return result;
}

struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};

// A name without ".", or whose only leading "." is its first character, has no extension.
NameParts split_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string join_path(const std::string& folder, std::string_view name) {
  if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}

bool is_listed_file(platform::EntryKind kind) {
  switch (kind) {
    case platform::EntryKind::file: return true;
    case platform::EntryKind::directory: return false;
    case platform::EntryKind::symbolic_link: return false;  // also when it points to a file
    // Devices, pipes and sockets are no photos; reading a pipe would block.
    case platform::EntryKind::other: return false;
  }
  return false;
}

}  // namespace

std::string lower_extension(std::string_view path) {
  const auto name = file_name(path);
  if (!name) return {};
  const auto extension = split_name(*name).extension;
  if (!extension || extension->empty()) return {};
  return lower_text(*extension);
}

bool is_raw_extension(std::string_view path) { return contains(raw_extensions, lower_extension(path)); }

std::string stem_key(std::string_view path) {
  const auto name = file_name(path);
  if (!name) return {};
  return lower_text(split_name(*name).stem);
}

namespace {

struct ScannedFile {
  std::string name;
  std::string lower_extension;
};

// Every path of one scan is the same folder joined with one name, so path order
// reduces to the byte order of the names; comparing names avoids splitting paths.
bool name_less(const ScannedFile& a, const ScannedFile& b) { return a.name < b.name; }

}  // namespace

std::string display_text(std::string_view bytes) {
  if (is_ascii(bytes)) return std::string(bytes);
  std::string result;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
      .toUTF8String(result);
  return result;
}

quillmar::Result<std::vector<Photo>> scan_folder(const std::string& folder) {
  auto listing = platform::DirectoryListing::open(folder);
  if (!listing) {
    return quillmar::failure(
        fmt::format("Cannot open {}: {}", display_text(folder), platform::os_error_text(listing.error())));
  }
  // Buckets by stem key; their order does not show in the result.
  std::map<std::string, std::vector<ScannedFile>> buckets;
  for (;;) {
    auto entry = listing->next();
    if (!entry) return quillmar::failure(platform::os_error_text(entry.error()));
    if (!*entry) break;
    if (!is_listed_file((*entry)->kind)) continue;
    std::string& name = (*entry)->name;
    const NameParts parts = split_name(name);
    if (!parts.extension || parts.extension->empty()) continue;
    std::string extension = lower_text(*parts.extension);
    if (!contains(raw_extensions, extension) && !contains(other_photo_extensions, extension)) continue;
    std::string key = lower_text(parts.stem);
    buckets[std::move(key)].push_back(ScannedFile{std::move(name), std::move(extension)});
  }

  std::vector<std::vector<ScannedFile>> groups;
  for (auto& [key, files] : buckets) {
    std::sort(files.begin(), files.end(), name_less);
    const bool has_raw = std::any_of(files.begin(), files.end(),
                                     [](const ScannedFile& f) { return contains(raw_extensions, f.lower_extension); });
    if (!has_raw) {
      for (auto& file : files) groups.push_back({std::move(file)});
      continue;
    }
    std::vector<ScannedFile> joined;
    for (auto& file : files) {
      if (contains(raw_extensions, file.lower_extension) || is_jpeg_extension(file.lower_extension)) {
        joined.push_back(std::move(file));
      } else {
        groups.push_back({std::move(file)});
      }
    }
    groups.push_back(std::move(joined));
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const auto& a, const auto& b) { return name_less(a.front(), b.front()); });

  std::vector<Photo> photos;
  photos.reserve(groups.size());
  for (auto& files : groups) {
    Photo photo;
    photo.files.reserve(files.size());
    for (const auto& file : files) photo.files.push_back(join_path(folder, file.name));
    photo.id = photos.size();
    photos.push_back(std::move(photo));
  }
  return photos;
}

const std::string& representative_file(const Photo& photo, bool prefer_raw) {
  assert(!photo.files.empty() && "a photo always has a file");
  if (prefer_raw) {
    for (const auto& file : photo.files)
      if (is_raw_extension(file)) return file;
  }
  for (const auto& file : photo.files)
    if (is_jpeg_extension(lower_extension(file))) return file;
  return photo.files.front();
}

std::optional<std::size_t> resume_index(const settings::Resume& resume, std::string_view folder,
                                        const std::vector<Photo>& photos) {
  if (photos.empty() || !paths_equal(resume.folder, folder)) return std::nullopt;
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto& files = photos[i].files;
    if (std::any_of(files.begin(), files.end(), [&](const std::string& f) { return paths_equal(f, resume.photo); }))
      return i;
  }
  return std::min<std::uint64_t>(resume.index, photos.size() - 1);
}

}  // namespace catalog
