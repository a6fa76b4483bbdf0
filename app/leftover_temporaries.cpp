// Leftover temporary files: their names and when one may go.
#include "app/leftover_temporaries.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "platform/files.h"
#include "platform/process.h"

namespace leftovers {
namespace {

// An accepted name costs at least the prefix, a dot, one digit and these four characters;
// temporary_writer takes its length check from that.
constexpr std::string_view temporary_extension = ".tmp";
// One hour counted in file time ticks, the unit that remove_if_leftover subtracts in.
constexpr std::uint64_t leftover_age_ticks = 3600 * platform::filetime_ticks_per_second;

// A decimal number as a writer puts it: 1 to `digits` digits, no leading zero.
std::optional<std::uint64_t> plain_decimal(std::string_view text, std::size_t digits) {
  // Refusing a leading zero also refuses "0" itself, so neither an id of 0 nor a suffix of 0 is
  // accepted. The callers pass at most 10 digits, which cannot overflow 64 bits.
  if (text.empty() || text.size() > digits || text[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::uint64_t now_ticks() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, platform::filetime_ticks_per_second>>;
  const auto ticks = std::chrono::duration_cast<Ticks>(since_epoch);
  // A clock set before 1970 gives a negative count; it is raised to 0 first, as the unsigned cast
  // would wrap it to a huge time.
  return platform::filetime_ticks_at_1970 + static_cast<std::uint64_t>(std::max<std::int64_t>(ticks.count(), 0));
}

}  // namespace

std::optional<unsigned> temporary_writer(std::string_view name, std::string_view prefix) {
  // The length comes first: it keeps name[prefix.size()] in range and the dot after the prefix
  // apart from the one in ".tmp". With prefix "a", the shortest match is "a.7.tmp", 1 + 2 + 4 = 7
  // characters.
  if (name.size() < prefix.size() + 2 + temporary_extension.size() || !name.starts_with(prefix) ||
      name[prefix.size()] != '.' || !name.ends_with(temporary_extension))
    return std::nullopt;
  std::string_view middle =
      name.substr(prefix.size() + 1, name.size() - prefix.size() - 1 - temporary_extension.size());
  // Splits at the first dot, so "12.3" gives id 12 and suffix 3, while "12.3.4" fails because
  // "3.4" is not a plain number.
  if (const auto dot = middle.find('.'); dot != std::string_view::npos) {
    if (!plain_decimal(middle.substr(dot + 1), 2)) return std::nullopt;
    middle = middle.substr(0, dot);
  }
  const auto id = plain_decimal(middle, 10);
  // Ten digits reach 9999999999, more than a 32-bit unsigned holds, so the range is checked before
  // narrowing.
  if (!id || *id > std::numeric_limits<unsigned>::max()) return std::nullopt;
  return static_cast<unsigned>(*id);
}

void remove_if_leftover(const std::string& path, unsigned writer) {
  auto metadata = platform::file_metadata(path);
  if (!metadata || metadata->kind != platform::FileKind::file) return;
  const std::uint64_t now = now_ticks();
  const std::uint64_t written = platform::filetime_ticks(metadata->last_write);
  // The first test keeps the unsigned subtraction from wrapping: a file stamped in the future
  // counts as fresh, not as very old.
  const bool stale = written < now && now - written > leftover_age_ticks;
  if (stale || !platform::process_running(writer)) (void)platform::remove_file(path);
}

}  // namespace leftovers
