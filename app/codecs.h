#pragma once
// The codec-library route: JPEG (libjpeg-turbo), PNG (libspng), GIF first frame
// (giflib), BMP (stb_image), TIFF (libtiff) and WebP (libwebp), chosen by the file's
// first bytes, else by its extension. Every decoder refuses, before allocating, a
// picture whose RGBA would exceed the 512 MiB allocation limit, and the TIFF decoder a
// row, strip or tile whose stored samples would exceed it; JPEG, PNG, GIF and TIFF
// pictures grow as their rows are decoded, so data that ends early costs only the rows
// it held. PNG is also written, for the self-test's screenshots.
// Plain functions; any number of threads may call them at once.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/pixels.h"
#include "platform/result.h"

namespace codecs {

enum class Format : std::uint8_t { jpeg, png, gif, bmp, tiff, webp };

// The format that the first bytes identify, else the one that the extension names.
std::optional<Format> format_of(std::span<const std::uint8_t> first_bytes, std::string_view lower_extension);

// "Cannot read {path}: {cause}": the photo file itself could not be opened or read (it is
// missing, a folder, or a FIFO or device stands in its place), so no codec is to blame.
std::string read_failure_text(const std::string& path, std::string_view cause);

// The whole picture as stored (not turned by any orientation). Fails with
// "Cannot read {path}: {cause}" when the file cannot be opened or read or is no regular
// file, else "Cannot decode {path}: {the library's own text}" (for example "The image
// format could not be determined").
quillmar::Result<pixels::Picture> decode_file(const std::string& path);

// Width and height from the header alone; nothing when the file cannot be opened or
// recognised, or its header cannot be read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_sides(const std::string& path);

// An 8-bit RGBA PNG file of width x height pixels (rows top to bottom), the bytes unchanged.
// Fails when a side is 0 or the bytes do not fill the sides, or with the library's own text.
quillmar::Result<std::vector<std::uint8_t>> encode_png(std::uint32_t width, std::uint32_t height,
                                                      std::span<const std::uint8_t> rgba);

}  // namespace codecs
