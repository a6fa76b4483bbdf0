// The JPEG decoder against TurboJPEG's own whole-picture decode of the same bytes: every
// kind of file and scale gives the same pixels, and damaged data fails alike.
#include "platform/jpeg.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <memory>

#include "image_fixtures.h"

namespace {

using fixtures::Bytes;

// The tests build JPEGs in memory with encoded(), decode each with reference() through TurboJPEG,
// and compare platform::jpeg::decode with that result. Scale choice, pixels and error texts are
// thus checked against the library at run time, not against stored values. A non-empty
// Reference::error marks a failed decode, so both tests look at it before using the rest. Handles
// go through the deleter here, which frees them on early returns too.
struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A 203 × 157 picture (sides that no MCU divides) of smooth gradients and hard edges.
Bytes encoded(int pixel_format, int subsampling, int flags) {
  constexpr int width = 203, height = 157;
  const int channels = tjPixelSize[pixel_format];
  Bytes pixels(std::size_t{width} * height * static_cast<std::size_t>(channels));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The XOR term is constant within a band of 16 columns and jumps at the next, which makes
        // the hard edges; the mask wraps the gradient into a byte. At x = 20, y = 1, c = 0 this is
        // (60 + 2) ^ 40 = 22.
        const int value = ((x * (c + 1) * 3 + y * 2) ^ (x / 16 * 40)) & 0xFF;
        pixels[(std::size_t(y) * width + x) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] =
            static_cast<std::uint8_t>(value);
      }
    }
  }
  Handle handle(tjInitCompress());
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int status = tjCompress2(handle.get(), pixels.data(), width, 0, height, pixel_format, &out, &size,
                                 subsampling, 85, flags);
  // The output pointer went in null, so TurboJPEG allocated the buffer and tjFree has to release
  // it, after the return value has copied the bytes.
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(out, tjFree);
  EXPECT_EQ(status, 0) << tjGetErrorStr2(handle.get());
  return Bytes(out, out + size);
}

// TurboJPEG's decode at 1/denominator, as RGBA (CMYK files as their inks times K).
struct Reference {
  Bytes rgba;
  int width = 0, height = 0;
  // Empty when the decode succeeded.
  std::string error;
};
Reference reference(const Bytes& jpeg, int denominator) {
  Handle handle(tjInitDecompress());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) != 0) {
    return {{}, 0, 0, tjGetErrorStr2(handle.get())};
  }
  Reference result;
  // TJSCALED rounds up: at 1/8 the sides 203 × 157 become 26 × 20.
  result.width = TJSCALED(width, (tjscalingfactor{1, denominator}));
  result.height = TJSCALED(height, (tjscalingfactor{1, denominator}));
  const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  result.rgba.resize(std::size_t(result.width) * static_cast<std::size_t>(result.height) * 4);
  // Stopping on warnings turns recoverable damage, such as data that ends early, into a failure
  // with a text; without it TurboJPEG would fill in the rest and carry on.
  if (tjDecompress2(handle.get(), jpeg.data(), jpeg.size(), result.rgba.data(), result.width, 0, result.height,
                    cmyk ? TJPF_CMYK : TJPF_RGBA, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    result.error = tjGetErrorStr2(handle.get());
    return result;
  }
  if (cmyk) {
    for (std::size_t i = 0; i < result.rgba.size(); i += 4) {
      // K is read before the alpha value overwrites it. The division truncates: an ink of 200 with
      // K 128 gives 25600 / 255 = 100.
      const unsigned k = result.rgba[i + 3];
      for (std::size_t c = 0; c < 3; ++c) result.rgba[i + c] = static_cast<std::uint8_t>(result.rgba[i + c] * k / 255);
      result.rgba[i + 3] = 255;
    }
  }
  return result;
}

TEST(JpegDecode, EveryKindAndScaleDecodesAsTurboJpegDoes) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"colour 4:2:0", encoded(TJPF_RGB, TJSAMP_420, 0)},
      {"colour 4:4:4", encoded(TJPF_RGB, TJSAMP_444, 0)},
      {"colour 4:2:2 progressive", encoded(TJPF_RGB, TJSAMP_422, TJFLAG_PROGRESSIVE)},
      {"grey", encoded(TJPF_GRAY, TJSAMP_GRAY, 0)},
      {"CMYK", encoded(TJPF_CMYK, TJSAMP_444, 0)},
  };
  for (const auto& [name, jpeg] : files) {
    for (const int denominator : {1, 2, 4, 8}) {
      const Reference expected = reference(jpeg, denominator);
      ASSERT_TRUE(expected.error.empty()) << name << ": " << expected.error;
      std::optional<platform::jpeg::Header> at_least;
      if (denominator > 1) {
        // The exact sides of the scaled picture are the minimum asked for, so the decoder has to
        // settle on this very scale: at 1/2 that is 102 × 79, and 1/4 would fall short with 51 ×
        // 40.
        at_least = platform::jpeg::Header{static_cast<std::uint32_t>(expected.width),
                                          static_cast<std::uint32_t>(expected.height)};
      }
      // The largest 64-bit value as the memory limit keeps that check out of the way.
      auto image = platform::jpeg::decode(jpeg, at_least, ~std::uint64_t{0});
      ASSERT_TRUE(image) << name << ": " << image.error();
      EXPECT_EQ(image->width, static_cast<std::uint32_t>(expected.width)) << name << " at 1/" << denominator;
      EXPECT_EQ(image->height, static_cast<std::uint32_t>(expected.height)) << name << " at 1/" << denominator;
      // The full width stays that of the file, whatever the scale.
      EXPECT_EQ(image->full.width, 203U);
      EXPECT_TRUE(image->rgba == expected.rgba) << name << " at 1/" << denominator;
    }
  }
}

TEST(JpegDecode, DamagedDataFailsWithTheDecodersText) {
  const Bytes whole = encoded(TJPF_RGB, TJSAMP_420, 0);
  const Bytes progressive = encoded(TJPF_RGB, TJSAMP_420, TJFLAG_PROGRESSIVE);
  // Overwriting in place keeps the length, so this case fails on its content and not on a missing
  // end.
  Bytes scrambled = whole;
  // Restart-marker-like garbage in the middle of the entropy-coded data.
  for (std::size_t i = scrambled.size() / 2; i < scrambled.size() / 2 + 8; ++i) scrambled[i] = i % 2 ? 0xFF : 0xD3;
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"cut in the middle", Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2))},
      {"cut progressive", Bytes(progressive.begin(), progressive.end() - 100)},
      {"scrambled", scrambled},
  };
  for (const auto& [name, jpeg] : cases) {
    const Reference expected = reference(jpeg, 1);
    // Without an error from TurboJPEG there would be no text to compare with.
    ASSERT_FALSE(expected.error.empty()) << name << " decodes for TurboJPEG";
    auto image = platform::jpeg::decode(jpeg, std::nullopt, ~std::uint64_t{0});
    ASSERT_FALSE(image) << name;
    EXPECT_EQ(image.error(), expected.error) << name;
  }
  // The RGBA picture takes 203 × 157 × 4 = 127484 bytes, so this limit is one byte short; in whole
  // MiB it rounds down to the 0 in the message.
  auto over = platform::jpeg::decode(whole, std::nullopt, 203 * 157 * 4 - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "The picture of 203 × 157 pixels needs more than the 0 MiB memory limit");
}

}  // namespace
