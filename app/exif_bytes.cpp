// Bounded byte sources of the EXIF reader.
#include "app/exif_bytes.h"

#include <algorithm>
#include <cstring>

namespace exif::detail {
namespace {

// All N bytes or nothing: a short read fails here, so the integer readers below never build a
// number from the zeros that pad `raw`.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> read_array(ByteSource& source, std::uint64_t offset) {
  std::array<std::byte, N> raw{};
  if (!source.read(offset, raw)) return std::nullopt;
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t i = 0; i < N; ++i) bytes[i] = std::to_integer<std::uint8_t>(raw[i]);
  return bytes;
}

}  // namespace

// The offset is tested first, so the subtraction cannot wrap. With 10 bytes, a request for 4 at
// offset 8 copies 2, and read() then reports failure.
std::size_t MemorySource::read_some(std::uint64_t offset, std::span<std::byte> out) {
  if (offset >= bytes_.size() || out.empty()) return 0;
  const std::size_t count = std::min<std::uint64_t>(out.size(), bytes_.size() - offset);
  std::memcpy(out.data(), bytes_.data() + offset, count);
  return count;
}

std::size_t FileSource::read_some(std::uint64_t offset, std::span<std::byte> out) {
  if (offset >= size_ || out.empty()) return 0;
  const std::size_t wanted = std::min<std::uint64_t>(out.size(), size_ - offset);
  out = out.first(wanted);
  // A hit needs the whole request in the buffer. With bytes 0..8191 held, 4 bytes at 8190 miss and
  // refill from 8190. Comparing differences avoids a sum that could overflow.
  const bool buffered = offset >= buffer_start_ && offset - buffer_start_ < buffer_length_ &&
                        wanted <= buffer_length_ - (offset - buffer_start_);
  if (!buffered) {
    // Large requests go straight to the caller's memory and leave the buffer and its range valid.
    if (wanted >= buffer_.size()) {
      auto count = file_.read_at(offset, out);
      return count ? *count : 0;
    }
    // Readers move forward in small steps; fill the buffer from here on.
    buffer_length_ = 0;
    // The length is already 0 here, so if this read fails, the old range cannot pass for valid
    // data.
    auto count = file_.read_at(offset, buffer_);
    if (!count) return 0;
    buffer_start_ = offset;
    buffer_length_ = *count;
  }
  const std::size_t skip = offset - buffer_start_;
  // After a refill that came up short, this is less than `wanted`.
  const std::size_t count = std::min(wanted, buffer_length_ - skip);
  std::memcpy(out.data(), buffer_.data() + skip, count);
  return count;
}

std::size_t WindowSource::read_some(std::uint64_t offset, std::span<std::byte> out) {
  if (offset >= length_) return 0;
  const std::size_t count = std::min<std::uint64_t>(out.size(), length_ - offset);
  // `start_ + offset` stays inside the base only because the window was checked with `holds`
  // beforehand.
  return base_.read_some(start_ + offset, out.first(count));
}

std::optional<std::uint8_t> read_u8(ByteSource& source, std::uint64_t offset) {
  auto bytes = read_array<1>(source, offset);
  if (!bytes) return std::nullopt;
  return (*bytes)[0];
}

std::optional<std::uint16_t> read_u16_big(ByteSource& source, std::uint64_t offset) {
  auto b = read_array<2>(source, offset);
  if (!b) return std::nullopt;
  return static_cast<std::uint16_t>((*b)[0] << 8 | (*b)[1]);
}

std::optional<std::uint32_t> read_u32_big(ByteSource& source, std::uint64_t offset) {
  auto b = read_array<4>(source, offset);
  if (!b) return std::nullopt;
  // Each byte is widened before its shift: as a plain int, 0xFF << 24 would not fit.
  return std::uint32_t{(*b)[0]} << 24 | std::uint32_t{(*b)[1]} << 16 | std::uint32_t{(*b)[2]} << 8 | (*b)[3];
}

std::optional<std::uint64_t> read_u64_big(ByteSource& source, std::uint64_t offset) {
  auto high = read_u32_big(source, offset);
  auto low = read_u32_big(source, offset + 4);
  if (!high || !low) return std::nullopt;
  // Widened first, since shifting a 32-bit value by 32 is undefined.
  return std::uint64_t{*high} << 32 | *low;
}

std::optional<std::uint16_t> read_u16_little(ByteSource& source, std::uint64_t offset) {
  auto b = read_array<2>(source, offset);
  if (!b) return std::nullopt;
  // The second byte is the high one: 2A 00 reads as 42.
  return static_cast<std::uint16_t>((*b)[1] << 8 | (*b)[0]);
}

std::optional<std::uint32_t> read_u32_little(ByteSource& source, std::uint64_t offset) {
  auto b = read_array<4>(source, offset);
  if (!b) return std::nullopt;
  return std::uint32_t{(*b)[3]} << 24 | std::uint32_t{(*b)[2]} << 16 | std::uint32_t{(*b)[1]} << 8 | (*b)[0];
}

}  // namespace exif::detail
