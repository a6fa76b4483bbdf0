// The codec route decodes PNG and TIFF a row or a band at a time, and the first frame of
// an animated WebP on its own: sound pictures must come out exactly as the libraries'
// whole-picture decoders give them.
#include "app/codecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <optional>
#include <spng.h>
#include <tiffio.h>
#include <webp/demux.h>

#include "image_fixtures.h"
#include "support/temp_folder.h"

namespace {

using fixtures::Bytes;

// Pixels are 8-bit RGBA, rows packed from the first to the last. An empty rgba with both sides 0
// means the library could not decode the picture, and expect_same fails on that before it compares
// anything.
struct Reference {
  Bytes rgba;
  std::uint32_t width = 0, height = 0;
};

// libspng's decode of the whole picture in one call.
Reference png_reference(const Bytes& png) {
  Reference out;
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> context(spng_ctx_new(0), spng_ctx_free);
  spng_set_png_buffer(context.get(), png.data(), png.size());
  spng_ihdr header{};
  std::size_t size = 0;
  // Both calls return 0 on success, so a non-zero value from either gives back the empty
  // Reference.
  if (spng_get_ihdr(context.get(), &header) || spng_decoded_image_size(context.get(), SPNG_FMT_RGBA8, &size)) return out;
  out.rgba.resize(size);
  // SPNG_DECODE_TRNS carries a tRNS chunk into alpha; without it a palette's transparent entries
  // would come out opaque. A failure returns a fresh Reference, because out.rgba already has its
  // full size and would pass for a decoded picture.
  if (spng_decode_image(context.get(), out.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) return {};
  out.width = header.width;
  out.height = header.height;
  return out;
}

// libtiff's decode of the whole picture into one raster, rows as stored, colour no longer
// multiplied by alpha.
Reference tiff_reference(const std::string& path) {
  Reference out;
  std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
  std::array<char, 1024> reason{};
  TIFFRGBAImage image{};
  if (!tiff || !TIFFRGBAImageBegin(&image, tiff.get(), 0, reason.data())) return out;
  // libtiff otherwise asks for a bottom-left origin and flips the rows to suit. Asking for the
  // stored orientation switches that off, so the bottom-up case is compared in file order.
  image.req_orientation = image.orientation;
  std::vector<std::uint32_t> raster(std::size_t{image.width} * image.height);
  const int ok = TIFFRGBAImageGet(&image, raster.data(), image.width, image.height);
  // Runs before the result is checked, so the image's buffers are released on failure too. The
  // width and height stay readable afterwards.
  TIFFRGBAImageEnd(&image);
  if (!ok) return out;
  for (const std::uint32_t packed : raster) {
    // libtiff's raster holds colour multiplied by alpha, so each channel is divided back with
    // rounding: 64 at alpha 128 gives (64 * 255 + 64) / 128 = 128. Alpha 0 has to skip the
    // division, 255 needs none, and the cap keeps a channel larger than its alpha within a byte.
    const unsigned alpha = TIFFGetA(packed);
    for (const unsigned channel : {TIFFGetR(packed), TIFFGetG(packed), TIFFGetB(packed)}) {
      out.rgba.push_back(static_cast<std::uint8_t>(
          alpha == 0 || alpha == 255 ? channel : std::min(255U, (channel * 255 + alpha / 2) / alpha)));
    }
    out.rgba.push_back(static_cast<std::uint8_t>(alpha));
  }
  out.width = image.width;
  out.height = image.height;
  return out;
}

// libwebp's animation decoder's first frame.
Reference webp_first_frame_reference(const Bytes& webp) {
  Reference out;
  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  // WebPData only points at the bytes, so webp has to outlive the decoder.
  const WebPData data{webp.data(), webp.size()};
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&data, &options),
                                                                       WebPAnimDecoderDelete);
  WebPAnimInfo info{};
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) ||
      !WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) {
    return out;
  }
  // The frame buffer belongs to the decoder and goes away with it, hence the copy. It covers the
  // whole canvas at 4 bytes a pixel, however small the frame itself is.
  out.rgba.assign(frame, frame + std::size_t{info.canvas_width} * info.canvas_height * 4);
  out.width = info.canvas_width;
  out.height = info.canvas_height;
  return out;
}

// Every test starts from one source picture drawn by ImageMagick's convert, which must be
// installed. A fatal failure in SetUp keeps the test body from running without that picture.
class CodecPixels : public ::testing::Test {
 protected:
  void SetUp() override {
    // 37 × 29 (odd, so bit-packed rows end inside a byte), colour across, alpha down.
    ASSERT_EQ(std::system(("convert -size 37x29 gradient:red-blue \\( -size 29x37 gradient:white-black -rotate 90 "
                           "\\) -alpha off -compose CopyOpacity -composite '" + source + "'").c_str()),
              0);
  }
  // The source converted by ImageMagick with the given options (and output format prefix).
  std::string converted(const std::string& name, const std::string& options, const std::string& prefix = "") {
    // The prefix sits directly before the path, as in "PNG8:" for a palette PNG. A failed
    // conversion is reported with EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    const std::string path = folder / name;
    EXPECT_EQ(std::system(("convert '" + source + "' " + options + " '" + prefix + path + "'").c_str()), 0) << options;
    return path;
  }
  // An ASSERT in here leaves only this function, so a caller's loop carries on with its next case.
  // The pixels are compared inside EXPECT_TRUE so that a mismatch prints the case's name and not
  // the byte vectors.
  void expect_same(const std::string& path, const Reference& reference, const std::string& what) {
    ASSERT_FALSE(reference.rgba.empty()) << what << ": the reference decode failed";
    auto decoded = codecs::decode_file(path);
    ASSERT_TRUE(decoded) << what << ": " << decoded.error();
    EXPECT_EQ(decoded->width, reference.width) << what;
    EXPECT_EQ(decoded->height, reference.height) << what;
    EXPECT_TRUE(decoded->rgba == reference.rgba) << what;
  }
  // Must stay declared before source, whose initialiser uses it.
  testing_support::TempFolder folder;
  const std::string source = folder / "source.png";
};

TEST_F(CodecPixels, TiffOfEveryLayout) {
  // The sides are no multiples of the block sizes: 29 rows in strips of 8 leave a last strip of 5,
  // and tiles of 16 leave 5 columns and 13 rows in use at the edges.
  const std::pair<const char*, const char*> cases[] = {
      {"strips of 8 rows", "-compress LZW -define tiff:rows-per-strip=8"},
      {"one deflate strip", "-compress Zip -define tiff:rows-per-strip=29"},
      {"tiles of 16 × 16", "-define tiff:tile-geometry=16x16"},
      {"16 bits a sample", "-depth 16"},
      {"palette", "-type Palette"},
      {"one bit a pixel", "-alpha off -monochrome"},
      {"grey with alpha", "-colorspace Gray"},
      {"separate planes", "-interlace Plane"},
      {"JPEG in YCbCr", "-alpha off -compress JPEG"},
      {"stored bottom up", "-orient BottomLeft"},
  };
  for (const auto& [what, options] : cases) {
    const std::string path = converted("picture.tif", options);
    expect_same(path, tiff_reference(path), what);
  }
}

TEST_F(CodecPixels, TiffOfEveryCompressionThatLibtiffHas) {
  // Colour and alpha change at every pixel.
  const fixtures::Painter paint = [](std::uint32_t x, std::uint32_t y) {
    // Alpha runs from 56 to 255 and never reaches 0, so no pixel loses its colour when it is
    // multiplied by alpha. The third channel may wrap: 64 * 5 = 320 is stored as 64.
    return fixtures::Rgba{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 9),
                          static_cast<std::uint8_t>((x + y) * 5), static_cast<std::uint8_t>(255 - (x * y) % 200)};
  };
  const std::unique_ptr<TIFFCodec, void (*)(void*)> codecs(TIFFGetConfiguredCODECs(), _TIFFfree);
  ASSERT_TRUE(codecs);
  // The list depends on how libtiff was built and ends at an entry without a name. A codec that
  // has no fixture fails the test, but the remaining ones are still tried.
  for (const TIFFCodec* codec = codecs.get(); codec->name != nullptr; ++codec) {
    const std::optional<fixtures::Bytes> tiff = fixtures::compressed_tiff(37, 29, paint, codec->scheme);
    if (!tiff) {
      ADD_FAILURE() << "no fixture for libtiff's " << codec->name << " codec (" << codec->scheme << ")";
      continue;
    }
    const std::string path = folder / "compressed.tif";
    fixtures::write_file(path, *tiff);
    expect_same(path, tiff_reference(path), codec->name);
  }
}

TEST_F(CodecPixels, PngOfEveryLayout) {
  struct Case {
    const char* what;
    const char* options;
    const char* prefix;
  };
  // Interlaced files spread the picture over several passes, so a row is not final when it is
  // first met, unlike in the plain cases.
  const Case cases[] = {
      {"8 bits", "", ""},
      {"interlaced", "-interlace PNG", ""},
      {"interlaced at 16 bits", "-interlace PNG -depth 16", ""},
      {"palette with transparency", "", "PNG8:"},
      {"one bit a pixel", "-alpha off -monochrome", ""},
  };
  for (const Case& c : cases) {
    const std::string path = converted("picture.png", c.options, c.prefix);
    expect_same(path, png_reference(fixtures::read_file(path)), c.what);
  }
}

TEST_F(CodecPixels, AnimatedWebpFirstFrameAtItsPlaceOnTheCanvas) {
  // The first frame covers only 16 × 12 pixels at (6, 4), and the second fills the canvas.
  // Returning the bare frame would give the wrong size, and going one frame too far would give the
  // wrong pixels.
  const Bytes webp = fixtures::animated_webp(
      40, 30,
      {{6, 4, 16, 12, fixtures::lossless_bitstream(16, 12, fixtures::speckles)},
       {0, 0, 40, 30, fixtures::lossless_bitstream(40, 30, fixtures::quadrant_painter(40, 30))}});
  const std::string path = folder / "moving.webp";
  fixtures::write_file(path, webp);
  const Reference reference = webp_first_frame_reference(webp);
  expect_same(path, reference, "first frame");
  // Transparent around the frame, the frame's own colours inside it.
  EXPECT_EQ(reference.rgba[3], 0);
  // Pixel (6, 4) is the frame's top left corner: index 4 * 40 + 6 = 166, with its alpha at byte
  // 166 * 4 + 3 = 667.
  EXPECT_EQ(reference.rgba[(4 * 40 + 6) * 4 + 3], 255);
}

}  // namespace
