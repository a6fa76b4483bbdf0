// Fuzz target for the settings reader: any bytes give either the default record or
// a whole record that the writer stores and reads back unchanged; nothing crashes.
// Returns -1 ("do not keep") for inputs that gave the default record.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/settings.h"

namespace {

bool all_floats_finite(const settings::Settings& record) {
  if (record.resume && !std::isfinite(record.resume->fraction)) return false;
  if (!record.window) return true;
  for (const float value : {record.window->position_pixels[0], record.window->position_pixels[1],
                            record.window->size[0], record.window->size[1]})
    if (!std::isfinite(value)) return false;
  return true;
}

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const settings::Settings record = settings::Settings::parse(bytes);
  check(record.thumbnail_size >= settings::min_thumbnail_size && record.thumbnail_size <= settings::max_thumbnail_size);
  // Files that fall back to the defaults are not worth keeping to mutate further.
  if (record == settings::Settings{}) return -1;

  // A record came out of the file, so the file must be valid JSON as a whole.
  check(nlohmann::json::accept(bytes.begin(), bytes.end()));

  const std::string text = record.to_text();
  const settings::Settings again = settings::Settings::parse(text);
  check(again.to_text() == text);
  if (all_floats_finite(record)) check(again == record);
  return 0;
}
