#pragma once
// Bounded random access to bytes for the EXIF reader: a file through an 8 KiB buffer,
// bytes in memory, or a window of either. Every read is checked against the source's
// size, so a parser built on these cannot read outside its block. One owner per
// source; not thread-safe.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/files.h"

namespace exif::detail {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t size() const = 0;
  // Copies up to out.size() bytes from `offset`; fewer only at the end or on a read error.
  virtual std::size_t read_some(std::uint64_t offset, std::span<std::byte> out) = 0;

  // True when every byte of `out` could be copied.
  bool read(std::uint64_t offset, std::span<std::byte> out) { return read_some(offset, out) == out.size(); }
  // True when [offset, offset + length) lies inside the source.
  bool holds(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size() && length <= size() - offset;
  }
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read_some(std::uint64_t offset, std::span<std::byte> out) override;

 private:
  std::span<const std::byte> bytes_;
};

// Reads a file by position through one 8 KiB buffer; the size is fixed at construction.
class FileSource final : public ByteSource {
 public:
  FileSource(platform::ReadFile& file, std::uint64_t size) : file_(file), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::size_t read_some(std::uint64_t offset, std::span<std::byte> out) override;

 private:
  platform::ReadFile& file_;
  std::uint64_t size_ = 0;
  std::array<std::byte, 8192> buffer_{};
  std::uint64_t buffer_start_ = 0;
  std::size_t buffer_length_ = 0;
};

// [start, start + length) of another source, read as if it began at 0. The window must
// lie inside the base source (`holds`); the base must outlive the window.
class WindowSource final : public ByteSource {
 public:
  WindowSource(ByteSource& base, std::uint64_t start, std::uint64_t length)
      : base_(base), start_(start), length_(length) {}
  std::uint64_t size() const override { return length_; }
  std::size_t read_some(std::uint64_t offset, std::span<std::byte> out) override;

 private:
  ByteSource& base_;
  std::uint64_t start_ = 0;
  std::uint64_t length_ = 0;
};

std::optional<std::uint8_t> read_u8(ByteSource& source, std::uint64_t offset);
std::optional<std::uint16_t> read_u16_big(ByteSource& source, std::uint64_t offset);
std::optional<std::uint32_t> read_u32_big(ByteSource& source, std::uint64_t offset);
std::optional<std::uint64_t> read_u64_big(ByteSource& source, std::uint64_t offset);
std::optional<std::uint16_t> read_u16_little(ByteSource& source, std::uint64_t offset);
std::optional<std::uint32_t> read_u32_little(ByteSource& source, std::uint64_t offset);

}  // namespace exif::detail
