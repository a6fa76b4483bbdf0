#pragma once
// Photo decoding and the size probe.
//
// Every function is a plain function of its arguments: nothing is kept between calls,
// any number of threads may call them at once, and every failure is one message text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace decode {

enum class DecodeMode : std::uint8_t {
  View = 0,       // the whole image at its own size
  Thumbnail = 1,  // fitted into a square whose side is the asked size
};

enum class FileKind : std::uint8_t {
  Raw,         // a camera-RAW extension
  HeifFamily,  // heic, heif, avif
  Other,
};

// A decoded picture, owned by the receiver.
struct DecodedImage {
  // width × height × 4 bytes: RGBA, straight alpha, rows top to bottom.
  std::vector<std::uint8_t> rgba;
  // The sides after the orientation has been applied.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Smaller than the file's own image: a scaled thumbnail, or a preview that is not the
  // file's largest.
  bool reduced = false;
};

// The decoding budget of the system imaging route: 134,217,728 pixels pass, one more fails.
inline constexpr std::uint64_t decoding_budget_pixels = 0x8000000;
// The most bytes that one codec-library decoder may allocate for a picture.
inline constexpr std::uint64_t codec_allocation_limit = 536870912;

FileKind file_kind(const std::string& path);

// The whole image (View; `size` unused) or a thumbnail fitted into size × size
// (Thumbnail; size 0 counts as 1), turned upright. Routes by file kind: camera RAW
// through the system imaging layer, then its embedded preview; the HEIF family through
// the system imaging layer alone; JPEG thumbnails through its DCT-scaled decode first;
// everything else through the codec libraries.
quillmar::Result<DecodedImage> decode_image(const std::string& path, DecodeMode mode, std::uint32_t size);

// The system imaging route alone (camera RAW, HEIF family, JPEG). Fails with
// "Cannot decode {path}. The system may need a compatible image codec: {error} (0x........)"
// when no decoder takes the file, "Cannot decode {path}: {the decoder's reason}" when one
// refuses it (the decoding budget included), or codecs::read_failure_text when the file
// itself cannot be opened or read.
quillmar::Result<DecodedImage> decode_with_wic(const std::string& path, DecodeMode mode, std::uint32_t size);

// The codec-library route alone: format from the content, else the extension. Fails with
// codecs::read_failure_text, or with "Cannot decode {path}: {the library's text}".
quillmar::Result<DecodedImage> decode_with_codecs(const std::string& path, DecodeMode mode, std::uint32_t size);

// Width / height of the image as displayed (after its EXIF orientation), read
// without decoding pixels; nothing when the file cannot be read or a side is 0.
// Runs on the caller's thread and touches no shared state.
std::optional<float> probe_size(const std::string& path);

// The system imaging part of the probe: frame size, sides swapped for EXIF 5 to 8
// (the HEIF family reports its size already turned). No budget applies.
std::optional<float> probe_size_with_wic(const std::string& path);

}  // namespace decode
