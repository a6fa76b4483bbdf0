// Folder scan: one directory listing grouped into photos. A camera-RAW file joins
// the RAW and JPEG files of its stem; every other file is a photo of its own.
#include "app/catalog.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <fmt/format.h>
#include <cstdint>
#include <functional>
#include <span>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "app/path_order.h"
#include "platform/listing.h"
#include "platform/paths.h"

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
  const auto extension = platform::split_name(*name).extension;
  if (!extension || extension->empty()) return {};
  return lower_text(*extension);
}

bool is_raw_extension(std::string_view path) { return contains(raw_extensions, lower_extension(path)); }

std::string stem_key(std::string_view path) {
  const auto name = file_name(path);
  if (!name) return {};
  return lower_text(platform::split_name(*name).stem);
}

namespace {

enum class FileRole : std::uint8_t { raw, jpeg, other_photo, none };

// The role of a lower-case extension; the sets are tiny, so compare directly.
FileRole role_of(std::string_view extension) {
  if (contains(raw_extensions, extension)) return FileRole::raw;
  if (is_jpeg_extension(extension)) return FileRole::jpeg;
  if (contains(other_photo_extensions, extension)) return FileRole::other_photo;
  return FileRole::none;
}

// Every extension of the sets is ASCII of at most four letters; only those can match.
FileRole role_of_name_extension(std::string_view extension) {
  if (extension.empty()) return FileRole::none;
  if (!is_ascii(extension)) return role_of(lower_text(extension));
  if (extension.size() > 4) return FileRole::none;
  char lower[4];
  for (std::size_t i = 0; i < extension.size(); ++i) {
    const char c = extension[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return role_of(std::string_view(lower, extension.size()));
}

// The names and stem keys of one scan live in one text arena; a file is offsets into it.
struct ListedFile {
  std::uint32_t name_at, name_size;
  std::uint32_t key_at, key_size;
  FileRole role;
  std::uint32_t stem = 0;  // index of its group in the stem table
};

// Stem key to group, open addressing over the arena's keys: one allocation for
// the whole table instead of a node per key.
class StemTable {
 public:
  struct Group {
    std::string_view key;
    bool has_raw = false;
    std::size_t photo = none;  // the photo its RAW and JPEG files join, once made
  };
  static constexpr std::size_t none = static_cast<std::size_t>(-1);

  explicit StemTable(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < count * 2) capacity *= 2;
    slots_.assign(capacity, none);
    groups_.reserve(count);
  }

  // The index of the key's group, made when the key is new.
  std::uint32_t find_or_add(std::string_view key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = std::hash<std::string_view>{}(key) & mask;; slot = (slot + 1) & mask) {
      if (slots_[slot] == none) {
        slots_[slot] = groups_.size();
        groups_.push_back(Group{key});
        return static_cast<std::uint32_t>(slots_[slot]);
      }
      if (groups_[slots_[slot]].key == key) return static_cast<std::uint32_t>(slots_[slot]);
    }
  }
  Group& operator[](std::uint32_t index) { return groups_[index]; }

 private:
  std::vector<std::size_t> slots_;
  std::vector<Group> groups_;
};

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
  std::string arena;
  std::vector<ListedFile> files;
  auto offset = [&] { return static_cast<std::uint32_t>(arena.size()); };
  for (;;) {
    auto entry = listing->next();
    if (!entry) return quillmar::failure(platform::os_error_text(entry.error()));
    if (!*entry) break;
    if (!is_listed_file((*entry)->kind)) continue;
    const std::string& name = (*entry)->name;
    const platform::NameParts parts = platform::split_name(name);
    if (!parts.extension) continue;
    const FileRole role = role_of_name_extension(*parts.extension);
    if (role == FileRole::none) continue;
    ListedFile file{offset(), static_cast<std::uint32_t>(name.size()), 0, 0, role};
    arena.append(name);
    file.key_at = offset();
    arena.append(lower_text(parts.stem));
    file.key_size = offset() - file.key_at;
    files.push_back(file);
  }
  auto name_of = [&](const ListedFile& f) { return std::string_view(arena).substr(f.name_at, f.name_size); };
  auto key_of = [&](const ListedFile& f) { return std::string_view(arena).substr(f.key_at, f.key_size); };

  // Every path of one scan is the same folder joined with one name, so path order
  // reduces to the byte order of the names. Walking the files in that order makes
  // each photo at its first file, so the photos come out in order of first files.
  std::sort(files.begin(), files.end(),
            [&](const ListedFile& a, const ListedFile& b) { return name_of(a) < name_of(b); });
  StemTable stems(files.size());
  for (auto& file : files) {
    file.stem = stems.find_or_add(key_of(file));
    stems[file.stem].has_raw |= file.role == FileRole::raw;
  }

  std::vector<Photo> photos;
  photos.reserve(files.size());
  for (const auto& file : files) {
    StemTable::Group& stem = stems[file.stem];
    const bool joins = stem.has_raw && file.role != FileRole::other_photo;
    if (joins && stem.photo != StemTable::none) {
      photos[stem.photo].files.push_back(platform::join_path(folder, name_of(file)));
      continue;
    }
    if (joins) stem.photo = photos.size();
    Photo& photo = photos.emplace_back();
    photo.files.push_back(platform::join_path(folder, name_of(file)));
    photo.id = photos.size() - 1;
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

std::optional<FileVersion> listed_version(const Photo& photo, std::string_view file) {
  const std::size_t listed = std::min(photo.files.size(), photo.versions.size());
  for (std::size_t i = 0; i < listed; ++i) {
    // Callers pass a path of the photo itself, so its bytes are equal (usually the very string).
    if (photo.files[i].data() == file.data() || photo.files[i] == file) return photo.versions[i];
  }
  return std::nullopt;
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
