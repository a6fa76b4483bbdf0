#pragma once
// The settings a desktop's XSETTINGS manager publishes (the _XSETTINGS_SETTINGS property of the
// window that owns the _XSETTINGS_S<screen> selection), such as its double-click time. The
// property is another program's data: every length in it is checked against the bytes.
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "platform/result.h"

namespace toolkit {

// The property's integer settings by name. Strings and colours are checked and skipped; the
// first of two settings with one name counts. Fails with one message when the bytes are not a
// whole property: an unknown byte order or setting type, or a length past the end.
quillmar::Result<std::map<std::string, std::int32_t>> xsettings_integers(std::span<const std::uint8_t> property);

}  // namespace toolkit
