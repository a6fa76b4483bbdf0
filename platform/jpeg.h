#pragma once
// JPEG decoding of bytes held in memory (libjpeg-turbo), optionally DCT-scaled.
// One decompressor per call: safe on any number of threads at once.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::jpeg {

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The picture's sides from its headers; the decoder's message when they cannot be read.
std::expected<Header, std::string> read_header(std::span<const std::uint8_t> bytes);

struct Image {
  std::vector<std::uint8_t> rgba;  // opaque RGBA, rows top to bottom
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Header full;  // the sides at scale 1
};

// Decodes the whole picture. With `at_least`, the decode stops at the smallest of the
// scales 1/8, 1/4, 1/2 and 1 whose result still covers that size on both sides. Fails,
// before allocating, when the RGBA result would take more than `allocation_limit`
// bytes, and on every decoder warning (a truncated or damaged file is not shown half
// grey). Data after the end-of-image marker is ignored.
std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes, std::optional<Header> at_least,
                                         std::uint64_t allocation_limit);

}  // namespace platform::jpeg
