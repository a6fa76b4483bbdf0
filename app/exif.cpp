// EXIF orientation and capture time of a file, read anew on every call.
#include "app/exif.h"

#include <algorithm>
#include <array>

#include "app/exif_parse.h"
#include "platform/files.h"

namespace exif {
namespace {

// A tag is looked up together with its directory: orientation and DateTime in the TIFF directory,
// DateTimeOriginal in the EXIF one.
constexpr std::uint16_t orientation_tag = 274;
constexpr std::uint16_t date_time_tag = 306;
constexpr std::uint16_t date_time_original_tag = 36867;

// Signed, because seconds_since_1970 shifts the year: January of year 0 counts as part of year -1.
struct DateTime {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "YYYY:MM:DD hh:mm:ss"; only the first 19 characters count. No range test: a month 13
// or a day 31 of a short month rolls over in seconds_since_1970.
std::optional<DateTime> parse_date_time(std::string_view text) {
  constexpr std::size_t length = 19;
  if (text.size() < length) return std::nullopt;
  text = text.substr(0, length);
  for (std::size_t i = 0; i < length; ++i) {
    const char c = text[i];
    // Positions 4, 7, 13 and 16 must hold a colon and 10 a space; the other 14 must be digits. A
    // date filled with blanks therefore gives nothing, while one filled with zeros passes.
    const bool separator_wanted = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    const char separator = i == 10 ? ' ' : ':';
    if (separator_wanted ? c != separator : (c < '0' || c > '9')) return std::nullopt;
  }
  // Needs no check of its own: the loop above has proved that these positions hold digits.
  const auto number = [&](std::size_t from, std::size_t digits) {
    std::int64_t value = 0;
    for (std::size_t i = from; i < from + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  return DateTime{number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2)};
}

// Rounds down where C++ division rounds toward zero: -1 / 400 gives 0, this gives -1. The divisor
// must not be 0.
std::int64_t floor_divide(std::int64_t a, std::int64_t b) {
  const std::int64_t quotient = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? quotient - 1 : quotient;
}

// Proleptic Gregorian day count; numbers out of range roll into the neighbouring units.
std::int64_t seconds_since_1970(const DateTime& t) {
  // The counted year starts in March, which puts the leap day at its end: January and February
  // become months 10 and 11 of the year before. Month 13 also gives 10, but in its own year, and
  // so lands on the next January.
  const std::int64_t y = t.month < 3 ? t.year - 1 : t.year;
  const std::int64_t mp = t.month < 3 ? t.month + 9 : t.month - 3;
  const std::int64_t era = floor_divide(y, 400);
  // Stays in 0..399 for negative years too, as era is rounded down: year -1 has era -1 and yoe
  // 399.
  const std::int64_t yoe = y - 400 * era;
  // The division gives the days before the month: 0 for March, 31 for April, 61 for May. The day
  // is added without subtracting 1, which the constant below allows for: 1970-01-01 has doy 307
  // and comes to day 719469, exactly 62162121600 s.
  const std::int64_t doy = floor_divide(153 * mp + 2, 5) + t.day;
  const std::int64_t days = 146097 * era + 365 * yoe + floor_divide(yoe, 4) - floor_divide(yoe, 100) + doy;
  // 62162121600 s lie between the count's day zero and 1970-01-01.
  return 86400 * days - 62162121600 + 3600 * t.hour + 60 * t.minute + t.second;
}

}  // namespace

std::optional<ExifData> read_exif(const std::string& path) {
  auto file = platform::ReadFile::open(path);
  if (!file) return std::nullopt;
  const auto size = file->size();
  if (!size) return std::nullopt;
  // The source refers to `file`, so both must live until parsing ends; the size taken here bounds
  // every read.
  detail::FileSource source(*file, *size);
  return detail::read_container(source);
}

// The bytes are viewed, not copied: they must stay valid during the call, but the result owns its
// values.
std::optional<ExifData> read_exif_bytes(std::span<const std::byte> file) {
  detail::MemorySource source(file);
  return detail::read_container(source);
}

const Field* find_field(const ExifData& data, std::uint16_t tag, Directory directory, Image image) {
  const auto found = std::find_if(data.fields.begin(), data.fields.end(), [&](const Field& field) {
    return field.tag == tag && field.directory == directory && field.image == image;
  });
  // Points into data.fields, so changing that vector can invalidate it even while `data` lives.
  return found == data.fields.end() ? nullptr : &*found;
}

std::optional<std::uint32_t> first_number(const Field& field) {
  // The stored alternative decides, not field.type; smaller numbers are widened to 32 bits.
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&field.values); bytes && !bytes->empty())
    return bytes->front();
  if (const auto* shorts = std::get_if<std::vector<std::uint16_t>>(&field.values); shorts && !shorts->empty())
    return shorts->front();
  if (const auto* longs = std::get_if<std::vector<std::uint32_t>>(&field.values); longs && !longs->empty())
    return longs->front();
  return std::nullopt;
}

std::optional<std::string_view> first_string(const Field& field) {
  // The view refers to the string inside `field` and must not outlive it.
  if (const auto* strings = std::get_if<std::vector<std::string>>(&field.values); strings && !strings->empty())
    return strings->front();
  return std::nullopt;
}

std::uint16_t orientation(const ExifData& data) {
  const Field* field = find_field(data, orientation_tag, Directory::tiff, Image::primary);
  if (field == nullptr) return 1;
  // BYTE and LONG values are accepted like SHORT ones; a LONG of 65542 (0x10006) comes out as 6.
  const auto value = first_number(*field);
  // A LONG keeps its low 16 bits.
  return value ? static_cast<std::uint16_t>(*value & 0xFFFF) : 1;
}

std::uint16_t orientation(const std::string& path) {
  const auto data = read_exif(path);
  return data ? orientation(*data) : 1;
}

std::optional<std::int64_t> capture_time(const ExifData& data) {
  // DateTime stands in only for a missing DateTimeOriginal, never for an unusable one.
  const Field* field = find_field(data, date_time_original_tag, Directory::exif, Image::primary);
  if (field == nullptr) field = find_field(data, date_time_tag, Directory::tiff, Image::primary);
  if (field == nullptr) return std::nullopt;
  const auto text = first_string(*field);
  if (!text) return std::nullopt;
  const auto date_time = parse_date_time(*text);
  if (!date_time) return std::nullopt;
  return seconds_since_1970(*date_time);
}

// Opens and parses the file for this one value; a caller that also wants the orientation can call
// read_exif once and use the ExifData overloads.
std::optional<std::int64_t> capture_time(const std::string& path) {
  const auto data = read_exif(path);
  return data ? capture_time(*data) : std::nullopt;
}

}  // namespace exif
