#pragma once
// System thumbnails: the desktop's shared thumbnail cache ($XDG_CACHE_HOME/thumbnails,
// the freedesktop layout), read only; this program never writes it.
// Plain functions; any number of threads may call them at once.
#include <cstdint>
#include <optional>
#include <string>

#include "app/decode.h"

namespace shell_thumbnail {

inline constexpr std::uint32_t bigger_size_ok = 0x1;
inline constexpr std::uint32_t thumbnail_only = 0x8;
inline constexpr std::uint32_t in_cache_only = 0x10;

// A cached thumbnail of the file for a size × size square (size 0 counts as 1, sizes
// above 4096 as 4096), `reduced` set; nothing on any failure. Only a cache-only request
// (flags with in_cache_only) can be answered: there is no thumbnailer to ask for more.
// With bigger_size_ok the smallest cached size that reaches the size is taken, else the
// largest there is. A thumbnail counts only when its Thumb::URI is the file's URI and its
// Thumb::MTime the file's last-write second.
std::optional<decode::DecodedImage> load_shell_thumbnail(const std::string& path, std::uint32_t size,
                                                         std::uint32_t flags);

// "file://" and the absolute path, percent-encoded as the desktop's file URIs are.
std::string file_uri(const std::string& absolute_path);

// The desktop's thumbnail folder: $XDG_CACHE_HOME/thumbnails, else ~/.cache/thumbnails.
std::optional<std::string> thumbnail_folder();

}  // namespace shell_thumbnail
