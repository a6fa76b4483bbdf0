// JPEG decoding through the TurboJPEG API.
#include "platform/jpeg.h"

#include <fmt/format.h>
#include <memory>
#include <turbojpeg.h>

namespace platform::jpeg {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::string error_of(tjhandle handle) {
  std::string text = tjGetErrorStr2(handle);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? std::string("The JPEG data could not be decoded") : text;
}

struct Parsed {
  Header header;
  int colorspace = 0;
};

std::expected<Parsed, std::string> parse(tjhandle handle, std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(~0UL >> 1)) return std::unexpected("The JPEG data is too large");
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                          &subsampling, &colorspace) != 0) {
    return std::unexpected(error_of(handle));
  }
  if (width <= 0 || height <= 0) return std::unexpected("The JPEG picture has no pixels");
  return Parsed{{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}, colorspace};
}

// Adobe CMYK JPEGs store inverted inks, so each channel times K gives the colour.
void cmyk_to_rgba(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    const unsigned k = pixels[i + 3];
    pixels[i + 0] = static_cast<std::uint8_t>(pixels[i + 0] * k / 255);
    pixels[i + 1] = static_cast<std::uint8_t>(pixels[i + 1] * k / 255);
    pixels[i + 2] = static_cast<std::uint8_t>(pixels[i + 2] * k / 255);
    pixels[i + 3] = 255;
  }
}

std::uint32_t scaled(std::uint32_t side, int denominator) {
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(side) + denominator - 1) / denominator);
}

}  // namespace

std::expected<Header, std::string> read_header(std::span<const std::uint8_t> bytes) {
  Handle handle(tjInitDecompress());
  if (!handle) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  auto parsed = parse(handle.get(), bytes);
  if (!parsed) return std::unexpected(parsed.error());
  return parsed->header;
}

std::expected<Image, std::string> decode(std::span<const std::uint8_t> bytes, std::optional<Header> at_least,
                                         std::uint64_t allocation_limit) {
  Handle handle(tjInitDecompress());
  if (!handle) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  auto parsed = parse(handle.get(), bytes);
  if (!parsed) return std::unexpected(parsed.error());
  const Header full = parsed->header;

  int denominator = 1;
  if (at_least) {
    for (const int candidate : {8, 4, 2}) {
      if (scaled(full.width, candidate) >= at_least->width && scaled(full.height, candidate) >= at_least->height) {
        denominator = candidate;
        break;
      }
    }
  }
  const std::uint32_t width = scaled(full.width, denominator);
  const std::uint32_t height = scaled(full.height, denominator);
  const std::uint64_t bytes_needed = static_cast<std::uint64_t>(width) * height * 4;
  if (bytes_needed > allocation_limit) {
    return std::unexpected(fmt::format("The picture of {} × {} pixels needs more than the {} MiB memory limit",
                                       width, height, allocation_limit >> 20));
  }
  if (width > 0x7fffffffU / 4) return std::unexpected("The JPEG picture is too wide");

  Image image;
  image.width = width;
  image.height = height;
  image.full = full;
  image.rgba.resize(static_cast<std::size_t>(bytes_needed));
  const bool cmyk = parsed->colorspace == TJCS_CMYK || parsed->colorspace == TJCS_YCCK;
  const int format = cmyk ? TJPF_CMYK : TJPF_RGBA;
  const int flags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;
  if (tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), image.rgba.data(),
                    static_cast<int>(width), static_cast<int>(width * 4), static_cast<int>(height), format,
                    flags) != 0) {
    return std::unexpected(error_of(handle.get()));
  }
  if (cmyk) cmyk_to_rgba(image.rgba);
  return image;
}

}  // namespace platform::jpeg
