#pragma once
// Photo-sized pictures for the benchmarks, made in-process once per run from the real
// 24 MP sample photo: a spread of camera and phone sizes, landscape and portrait, each
// cut from the photo at its own scale and encoded at its own quality, so that decoders
// meet the sizes and the detail that users' folders have.
#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <turbojpeg.h>
#include <vector>

#include "app/codecs.h"
#include "app/pixels.h"
#include "tests/support/samples.h"

namespace bench_photos {

struct PhotoSize {
  std::uint32_t width, height;
  int quality;
};

// Sixteen cameras' and phones' sizes: 24, 20, 16, 12 and 8 MP, 3:2, 4:3 and 16:9,
// a third of them portrait.
inline constexpr PhotoSize spread[] = {
    {6000, 4000, 92}, {5472, 3648, 90}, {4032, 3024, 88}, {3024, 4032, 88}, {4000, 3000, 90}, {3648, 5472, 90},
    {4608, 3456, 85}, {6000, 3376, 92}, {3264, 2448, 85}, {2448, 3264, 85}, {5184, 3456, 95}, {4000, 6000, 92},
    {4032, 2268, 88}, {3456, 4608, 85}, {6000, 4000, 80}, {3000, 2000, 90},
};

// The real sample photo, decoded once.
inline const pixels::Picture& sample_picture() {
  static const pixels::Picture picture = [] {
    auto decoded = codecs::decode_file(testing_support::sample_file("sony-alpha-6000.jpg"));
    if (!decoded) throw std::runtime_error(decoded.error());
    return std::move(*decoded);
  }();
  return picture;
}

// A real photo of width × height: the centre of the sample at its own scale (a portrait
// one turned from a landscape crop), so that no scaling smooths away its detail.
inline pixels::Picture picture_of(std::uint32_t width, std::uint32_t height) {
  if (height > width) return pixels::orient(picture_of(height, width), 6);
  const pixels::Picture& source = sample_picture();
  if (width > source.width || height > source.height) throw std::runtime_error("larger than the sample photo");
  pixels::Picture crop{{}, width, height};
  crop.rgba.resize(std::size_t{width} * height * 4);
  const std::uint32_t left = (source.width - width) / 2;
  const std::uint32_t top = (source.height - height) / 2;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = source.rgba.data() + (std::size_t{top + y} * source.width + left) * 4;
    std::copy(row, row + std::size_t{width} * 4, crop.rgba.data() + std::size_t{y} * width * 4);
  }
  return crop;
}

inline void write_jpeg(const std::string& path, const pixels::Picture& picture, int quality) {
  std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), tjDestroy);
  unsigned char* bytes = nullptr;
  unsigned long length = 0;
  if (tjCompress2(encoder.get(), picture.rgba.data(), static_cast<int>(picture.width), 0,
                  static_cast<int>(picture.height), TJPF_RGBA, &bytes, &length, TJSAMP_420, quality, 0) != 0) {
    throw std::runtime_error(tjGetErrorStr2(encoder.get()));
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
  tjFree(bytes);
}

// Writes the sixteen photos of the spread into `folder`; returns their paths.
inline std::vector<std::string> make_photos(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::vector<std::string> paths;
  int number = 0;
  for (const PhotoSize& size : spread) {
    const std::string path = (folder / fmt::format("IMG_{:04}.jpg", ++number)).string();
    write_jpeg(path, picture_of(size.width, size.height), size.quality);
    paths.push_back(path);
  }
  return paths;
}

}  // namespace bench_photos
