#pragma once
// The folder scan and the small shared helpers over photos and paths.
// Every function is pure and re-entrant; the scan runs on the engine thread and
// blocks it for one directory listing.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/photo.h"
#include "app/resume.h"
#include "platform/result.h"

namespace catalog {

// The photos of one folder (not its sub-folders), ordered by the path order of
// their first files, or "Cannot open {folder}: {os error}" / a later entry's error text.
quillmar::Result<std::vector<Photo>> scan_folder(const std::string& folder);

// The lower-cased extension of the path's file name; empty when there is none.
std::string lower_extension(std::string_view path);

// True for the 18 camera-RAW extensions.
bool is_raw_extension(std::string_view path);

// The file that stands for the photo: with `prefer_raw` its first camera-RAW file;
// otherwise (or without one) its first jpg/jpeg file; else its first file.
const std::string& representative_file(const Photo& photo, bool prefer_raw);

// The version of `file`, one of the photo's files, as the photo list has it; nothing while it
// has not been read. Cheap enough for every tile of every frame: no file is touched.
std::optional<FileVersion> listed_version(const Photo& photo, std::string_view file);

// The photo at which a reopened folder resumes; none when the folder differs or
// there are no photos.
std::optional<std::size_t> resume_index(const settings::Resume& resume, std::string_view folder,
                                        const std::vector<Photo>& photos);

// The bytes as UTF-8 text, each invalid sequence shown as U+FFFD.
std::string display_text(std::string_view bytes);

// The stem of the path's file name, lower-cased like the extension.
std::string stem_key(std::string_view path);

}  // namespace catalog
