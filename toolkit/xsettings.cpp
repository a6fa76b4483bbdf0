// Reading the XSETTINGS property (xsettings.h). Its layout: a byte order byte (0 least
// significant byte first, 1 most), 3 pad, CARD32 serial, CARD32 count, then per setting a type
// byte (0 integer, 1 string, 2 colour), pad, CARD16 name length, the name padded to 4, CARD32
// last-change serial and the value: INT32; CARD32 length and the bytes padded to 4; 4 CARD16.
#include "toolkit/xsettings.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

namespace toolkit {
namespace {

enum class SettingType : std::uint8_t { integer = 0, string = 1, colour = 2 };

// Reads the property front to back; every read fails rather than pass the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  void set_most_significant_first(bool value) { most_significant_first_ = value; }

  std::optional<std::span<const std::uint8_t>> take(std::size_t count) {
    if (count > bytes_.size() - offset_) return std::nullopt;
    const auto taken = bytes_.subspan(offset_, count);
    offset_ += count;
    return taken;
  }
  // `count` bytes and the padding that brings them to a multiple of 4.
  std::optional<std::span<const std::uint8_t>> take_padded(std::size_t count) {
    const auto taken = take(count);
    if (!taken || !take((4 - count % 4) % 4)) return std::nullopt;
    return taken;
  }
  std::optional<std::uint32_t> card(std::size_t size) {
    const auto taken = take(size);
    if (!taken) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < size; ++index) {
      const std::size_t at = most_significant_first_ ? index : size - 1 - index;
      value = value << 8 | (*taken)[at];
    }
    return value;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
  bool most_significant_first_ = false;
};

}  // namespace

quillmar::Result<std::map<std::string, std::int32_t>> xsettings_integers(std::span<const std::uint8_t> property) {
  const auto cut_short = [] { return quillmar::failure("The desktop settings end too early"); };
  Reader reader(property);
  const std::optional<std::uint32_t> byte_order = reader.card(1);
  if (!byte_order) return cut_short();
  if (*byte_order > 1) return quillmar::failure(fmt::format("The desktop settings have an unknown byte order {}", *byte_order));
  reader.set_most_significant_first(*byte_order == 1);
  if (!reader.take(3) || !reader.card(4)) return cut_short();
  const std::optional<std::uint32_t> count = reader.card(4);
  if (!count) return cut_short();

  std::map<std::string, std::int32_t> integers;
  for (std::uint32_t index = 0; index < *count; ++index) {
    const std::optional<std::uint32_t> type = reader.card(1);
    if (!type || !reader.take(1)) return cut_short();
    const std::optional<std::uint32_t> name_length = reader.card(2);
    if (!name_length) return cut_short();
    const auto name = reader.take_padded(*name_length);
    if (!name || !reader.card(4)) return cut_short();
    const std::string_view name_text(reinterpret_cast<const char*>(name->data()), name->size());
    switch (static_cast<SettingType>(*type)) {
      case SettingType::integer: {
        const std::optional<std::uint32_t> value = reader.card(4);
        if (!value) return cut_short();
        integers.emplace(name_text, static_cast<std::int32_t>(*value));
        continue;
      }
      case SettingType::string: {
        const std::optional<std::uint32_t> length = reader.card(4);
        if (!length || !reader.take_padded(*length)) return cut_short();
        continue;
      }
      case SettingType::colour:
        if (!reader.take(8)) return cut_short();
        continue;
    }
    return quillmar::failure(fmt::format("The desktop settings hold a setting of unknown type {}", *type));
  }
  return integers;
}

}  // namespace toolkit
