#pragma once
// The EXIF reader's two stages: finding the EXIF block in a file's container, and
// parsing the block's TIFF structure. Both are strict: any damage gives nothing.
#include <optional>

#include "app/exif.h"
#include "app/exif_bytes.h"

namespace exif::detail {

// Recognises the container from at most the first 4096 bytes (TIFF, JPEG, PNG, HEIF,
// WebP, tested in that order) and parses its EXIF block.
std::optional<ExifData> read_container(ByteSource& file);

// Parses a TIFF structure (byte-order mark, 42, IFD0 with the Exif, GPS and
// interoperability sub-directories, and IFD1) into fields.
std::optional<ExifData> parse_tiff(ByteSource& block);

}  // namespace exif::detail
