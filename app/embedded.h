#pragma once
// Embedded previews of camera files: finding the JPEG pictures that RAF and
// TIFF-structured RAW files carry, choosing one for a view or thumbnail, decoding it.
//
// Plain functions: every call opens its own file handles and closes them before it
// returns, so any number of threads may call them at once, also on the same file.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/decode.h"
#include "platform/files.h"
#include "platform/result.h"

namespace embedded {

// Where a JPEG may start, before validation.
struct PreviewLocation {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;  // as the container declares it; none from the byte scan

  bool operator==(const PreviewLocation&) const = default;
};

// An embedded JPEG whose markers were read up to its frame header.
struct PreviewCandidate {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;
  std::uint32_t width = 0;   // at least 1
  std::uint32_t height = 0;  // at least 1; width × height at most 134,217,728

  bool operator==(const PreviewCandidate&) const = default;
};

// Limits that hostile files meet.
inline constexpr std::size_t most_ifds = 64;
inline constexpr std::uint32_t most_entries = 2048;
inline constexpr std::uint32_t most_children = 16;
inline constexpr std::uint64_t scan_window = 0x400000;
// A longest side below this makes the finder scan the whole file for JPEG starts.
inline constexpr std::uint32_t scan_below_side = 1024;

// The preview for the view (the largest) or for a size × size thumbnail (the smallest
// that reaches the size), falling back through the others; turned upright by the camera
// file's EXIF orientation. Fails with "No embedded preview in {path}" or
// "Cannot decode the preview of {path}: {last failure}".
quillmar::Result<decode::DecodedImage> decode_embedded_preview(const std::string& path, decode::DecodeMode mode,
                                                               std::uint32_t size);

// Displayed width ÷ height of the largest preview; nothing without one.
std::optional<float> probe_preview_size(const std::string& path);

// The valid previews, smallest first (size order); empty when there are none. Never fails.
std::vector<PreviewCandidate> find_preview_candidates(const std::string& path);

// The JPEG locations named by the IFDs of a TIFF-structured file, in the order found.
std::vector<PreviewLocation> walk_tiff_ifds(platform::ReadFile& file, std::uint64_t file_length);

// The distinct candidates among the locations, in size order.
std::vector<PreviewCandidate> validate_candidates(platform::ReadFile& file, std::uint64_t file_length,
                                                  const std::vector<PreviewLocation>& locations);

// The location as a candidate when its markers lead to a Huffman frame header.
std::optional<PreviewCandidate> read_jpeg_dimensions(platform::ReadFile& file, std::uint64_t file_length,
                                                     const PreviewLocation& location);

// One candidate decoded; `reduced` when it was resized or is not the largest.
quillmar::Result<decode::DecodedImage> decode_candidate(const std::string& path, const PreviewCandidate& candidate,
                                                        decode::DecodeMode mode, std::uint32_t size,
                                                        bool is_largest);

// Candidate order, size order and offset order as sort predicates.
bool candidate_less(const PreviewCandidate& a, const PreviewCandidate& b);
bool size_less(const PreviewCandidate& a, const PreviewCandidate& b);
bool offset_less(const PreviewCandidate& a, const PreviewCandidate& b);

}  // namespace embedded
