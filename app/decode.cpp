// Photo decoding: the routes by file kind, the system imaging route with its budget
// and scaler, the codec-library route, and the header-only size probe.
#include "app/decode.h"

#include <algorithm>
#include <fmt/format.h>
#include <tuple>

#include "app/catalog.h"
#include "app/codecs.h"
#include "app/embedded.h"
#include "app/exif.h"
#include "app/pixels.h"
#include "platform/imaging.h"

namespace decode {
namespace {

namespace imaging = platform::imaging;

bool is_jpeg_extension(const std::string& path) {
  const std::string extension = catalog::lower_extension(path);
  return extension == "jpg" || extension == "jpeg";
}

// Other maps to JPEG because decode_image sends files of that kind here only when they carry a
// JPEG extension. The return after the switch answers for a value outside the three enumerators.
imaging::Codec imaging_codec(FileKind kind) {
  switch (kind) {
    case FileKind::Raw: return imaging::Codec::camera_raw;
    case FileKind::HeifFamily: return imaging::Codec::heif;
    case FileKind::Other: return imaging::Codec::jpeg;
  }
  return imaging::Codec::jpeg;
}

// Another codec can help only where no decoder took the file; a decoder that refused
// the data says what it found wrong.
std::string imaging_failure(const std::string& path, const imaging::ImagingError& error) {
  // Tested first, so that a file that cannot be opened or read is reported as such and no codec is
  // blamed for it.
  if (error.unreadable) return codecs::read_failure_text(path, error.message);
  if (error.code == imaging::component_not_found) {
    return fmt::format("Cannot decode {}. The system may need a compatible image codec: {}",
                       catalog::display_text(path), imaging::error_text(error));
  }
  return fmt::format("Cannot decode {}: {}", catalog::display_text(path), imaging::reason_text(error));
}

// Width over height, inverted when the picture is shown on its side: 6000 x 4000 gives 1.5,
// swapped about 0.67. Nothing here stops a division by zero; both callers rule out zero sides
// first.
float aspect(std::uint32_t width, std::uint32_t height, bool swapped) {
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  return swapped ? h / w : w / h;
}

}  // namespace

// Goes by the extension alone and does not open the file, so a misnamed file takes the route of
// its name.
FileKind file_kind(const std::string& path) {
  if (catalog::is_raw_extension(path)) return FileKind::Raw;
  const std::string extension = catalog::lower_extension(path);
  if (extension == "heic" || extension == "heif" || extension == "avif") return FileKind::HeifFamily;
  return FileKind::Other;
}

quillmar::Result<DecodedImage> decode_image(const std::string& path, DecodeMode mode, std::uint32_t size) {
  switch (file_kind(path)) {
    case FileKind::Raw: {
      auto decoded = decode_with_wic(path, mode, size);
      if (decoded) return decoded;
      // Without a usable decoder the camera's own preview stands in; when that fails
      // too, the imaging message says more than the preview's.
      auto preview = embedded::decode_embedded_preview(path, mode, size);
      if (preview) return preview;
      return decoded;
    }
    case FileKind::HeifFamily:
      return decode_with_wic(path, mode, size);
    case FileKind::Other:
      if (mode == DecodeMode::Thumbnail && is_jpeg_extension(path)) {
        // A failure here is dropped and the codec libraries get the file next. They go by the
        // first bytes before the extension, so a PNG named .jpg can still give a thumbnail.
        if (auto decoded = decode_with_wic(path, mode, size)) return decoded;
      }
      return decode_with_codecs(path, mode, size);
  }
  return decode_with_codecs(path, mode, size);
}

quillmar::Result<DecodedImage> decode_with_wic(const std::string& path, DecodeMode mode, std::uint32_t size) {
  auto source = imaging::Source::open(path, imaging_codec(file_kind(path)));
  if (!source) return quillmar::failure(imaging_failure(path, source.error()));
  const imaging::FrameSize frame = source->size();
  // The product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits and pass. 16384 x
  // 8192 is exactly the budget and is let through. The test stands before decode so that an
  // oversized frame is refused on its header alone.
  if (frame.width == 0 || frame.height == 0 ||
      std::uint64_t{frame.width} * frame.height > decoding_budget_pixels) {
    return quillmar::failure(
        imaging_failure(path, {"Image exceeds the decoding budget", imaging::invalid_argument}));
  }
  // Stays empty for View, which asks the decoder for the full size. For a thumbnail it is only a
  // request based on the header; the size that comes back is compared with the target below.
  std::optional<imaging::FrameSize> wanted;
  if (mode == DecodeMode::Thumbnail) {
    const auto [width, height] = pixels::fit_sides(frame.width, frame.height, size);
    wanted = imaging::FrameSize{width, height};
  }
  auto decoded = source->decode(wanted);
  if (!decoded) return quillmar::failure(imaging_failure(path, decoded.error()));

  // The decoder's own full size wins over the header's where they differ (RAW sensors
  // stored turned or with non-square pixels).
  const imaging::FrameSize full = decoded->full;
  std::uint32_t width = full.width;
  std::uint32_t height = full.height;
  // Fitted again from the decoder's sides. With size 300, a header of 6000 x 4000 asks for 300 x
  // 200, but a decoder that reports 4000 x 6000 makes the target 200 x 300.
  if (mode == DecodeMode::Thumbnail) std::tie(width, height) = pixels::fit_sides(full.width, full.height, size);
  pixels::Picture picture{std::move(decoded->rgba), decoded->width, decoded->height};
  // Resamples only when the decoder did not deliver the target, so a decoder that scaled exactly
  // as asked costs no second pass.
  if (picture.width != width || picture.height != height) picture = pixels::resize_area(picture, width, height);
  // Taken before the turn below, while the target and the full size still have their sides in the
  // same order.
  const bool reduced = mode == DecodeMode::Thumbnail && (width != full.width || height != full.height);

  // HEIF pictures come back turned by the file's own boxes; EXIF would turn them twice.
  if (!source->turns_itself()) {
    const std::uint16_t orientation = exif::orientation(path);
    if (orientation != 1) {
      // After the resize step the picture's sides equal width and height, so this asks for four
      // bytes for each pixel before the turn moves them.
      if (picture.rgba.size() < std::size_t{width} * height * 4) {
        return quillmar::failure(imaging_failure(path, {"Invalid decoded buffer", imaging::bad_image}));
      }
      picture = pixels::orient(std::move(picture), orientation);
    }
  }
  return DecodedImage{std::move(picture.rgba), picture.width, picture.height, reduced};
}

quillmar::Result<DecodedImage> decode_with_codecs(const std::string& path, DecodeMode mode, std::uint32_t size) {
  auto decoded = codecs::decode_file(path);
  if (!decoded) return quillmar::failure(decoded.error());
  // Turned before it is fitted, so the sides compared and returned below are those of the upright
  // picture.
  pixels::Picture picture = pixels::orient(std::move(*decoded), exif::orientation(path));
  bool reduced = false;
  // The strict comparison means this route does not enlarge: at 4000 x 3000, size 400 gives 400 x
  // 300, while size 4000 leaves the picture alone and reduced false.
  if (mode == DecodeMode::Thumbnail && size < std::max(picture.width, picture.height)) {
    const auto [width, height] = pixels::fit_sides(picture.width, picture.height, size);
    picture = pixels::resize_area(picture, width, height);
    reduced = true;
  }
  return DecodedImage{std::move(picture.rgba), picture.width, picture.height, reduced};
}

std::optional<float> probe_size(const std::string& path) {
  switch (file_kind(path)) {
    case FileKind::Raw:
      // The system decoder's frame size is preferred; the embedded preview's sides serve only when
      // that gives nothing, the same order as in decode_image.
      if (auto aspect_ratio = probe_size_with_wic(path)) return aspect_ratio;
      return embedded::probe_preview_size(path);
    case FileKind::HeifFamily:
      return probe_size_with_wic(path);
    case FileKind::Other: {
      const auto sides = codecs::read_sides(path);
      if (!sides || sides->first == 0 || sides->second == 0) return std::nullopt;
      return aspect(sides->first, sides->second, pixels::swaps_sides(exif::orientation(path)));
    }
  }
  return std::nullopt;
}

std::optional<float> probe_size_with_wic(const std::string& path) {
  auto source = imaging::Source::open(path, imaging_codec(file_kind(path)));
  if (!source) return std::nullopt;
  const imaging::FrameSize frame = source->size();
  if (frame.width == 0 || frame.height == 0) return std::nullopt;
  // The EXIF orientation is not read at all when the source turns the picture itself, because its
  // size is then already the upright one.
  const bool swapped = !source->turns_itself() && pixels::swaps_sides(exif::orientation(path));
  return aspect(frame.width, frame.height, swapped);
}

}  // namespace decode
