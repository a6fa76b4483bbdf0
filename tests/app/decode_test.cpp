/*
 * Checks that picture files come out of the decoders with the right size, orientation and colours,
 * or with the right error text. The tests build file contents in memory, write them to a temporary
 * folder and pass the path either to decode_image, which picks a route, or straight to the imaging
 * or codec route; probe_size is checked beside them for the aspect alone. Pictures painted in four
 * coloured quadrants let a few pixels reveal a flip or a turn. Failure tests mostly compare the
 * whole message, path included, so a change of wording in the decoders shows up here.
 */
#include "app/decode.h"

#include "app/codecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include "image_fixtures.h"
#include "support/temp_folder.h"

namespace {

using decode::DecodedImage;
using decode::DecodeMode;
using decode::FileKind;
using fixtures::Bytes;
using fixtures::FileBuilder;
using fixtures::Rgba;

// TIFF field types for directory entries: SHORT is a 16-bit value and LONG a 32-bit one.
constexpr std::uint16_t SHORT = 3, LONG = 4;

// Each test has a folder of its own, so tests can reuse file names without meeting each other's
// files.
class Decode : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = folder / name;
    fixtures::write_file(path, bytes);
    return path;
  }
  testing_support::TempFolder folder;
};

// There is no bounds check, so callers must know the size of the image first. Rows have no
// padding: pixel (2, 1) of a picture 5 wide starts at byte (1 * 5 + 2) * 4 = 28.
Rgba pixel(const DecodedImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.rgba.data() + (std::size_t{y} * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The margin of 16 a channel takes up the loss of JPEG and WebP and the blending of a reduction.
// Alpha gets no margin.
void expect_near(const Rgba& actual, const Rgba& expected, const std::string& what) {
  EXPECT_NEAR(actual.r, expected.r, 16) << what;
  EXPECT_NEAR(actual.g, expected.g, 16) << what;
  EXPECT_NEAR(actual.b, expected.b, 16) << what;
  EXPECT_EQ(actual.a, expected.a) << what;
}

// The quadrant colours, clockwise from the top left. They are far enough apart that the margin in
// expect_near cannot take one for another.
constexpr Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255};

TEST(FileKind, ByExtensionInAnyCase) {
  // "/p/.cr2" is a bare dot name, which counts as having no extension, and "heics" shows that a
  // known extension has to match in full and not just at its start.
  const std::pair<const char*, FileKind> cases[] = {
      {"/p/a.CR2", FileKind::Raw},        {"/p/a.dng", FileKind::Raw},        {"/p/a.x3f", FileKind::Raw},
      {"/p/a.HEIC", FileKind::HeifFamily}, {"/p/a.heif", FileKind::HeifFamily}, {"/p/a.avif", FileKind::HeifFamily},
      {"/p/a.jpg", FileKind::Other},      {"/p/.cr2", FileKind::Other},       {"/p/noextension", FileKind::Other},
      {"/p/a.heics", FileKind::Other},
  };
  for (const auto& [path, kind] : cases) EXPECT_EQ(decode::file_kind(path), kind) << path;
}

// The screenshot writer: what it writes reads back byte for byte, transparency included.
TEST_F(Decode, PngEncodingKeepsEveryByteAndRefusesPixelsThatDoNotFit) {
  std::vector<std::uint8_t> rgba;
  // The values run from 0 to 23 * 11 = 253 without wrapping. The six alphas, 33 to 253, are all
  // partly transparent, so multiplying colour by alpha on the way would change the bytes.
  for (std::uint8_t i = 0; i < 3 * 2 * 4; ++i) rgba.push_back(static_cast<std::uint8_t>(i * 11));
  const auto png = codecs::encode_png(3, 2, rgba);
  ASSERT_TRUE(png) << png.error();
  ASSERT_GT(png->size(), 26u);
  // The 8-byte signature, the chunk's length and type (4 + 4) and the width and height (4 + 4)
  // come first, which puts the bit depth at byte 24 and the colour type at 25.
  EXPECT_EQ((*png)[24], 8) << "bits per channel";
  EXPECT_EQ((*png)[25], 6) << "colour type RGBA";
  const auto decoded = codecs::decode_file(write("shot.png", *png));
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  EXPECT_EQ(decoded->rgba, rgba);

  // 3 × 3 pixels need 36 bytes and only 24 are given. The empty picture is refused although its 0
  // bytes do match its size.
  EXPECT_FALSE(codecs::encode_png(3, 3, rgba));
  EXPECT_FALSE(codecs::encode_png(0, 0, {}));
}

// Every codec-library format decodes, thumbnails keep the aspect, and pictures that
// fit are left alone.
TEST_F(Decode, CodecLibraryFormatsAndThumbnailSizes) {
  const auto paint = fixtures::quadrant_painter(64, 48);
  fixtures::GifSpec gif{64, 48, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}, std::nullopt, {}};
  gif.frames.push_back({0, 0, 64, 48, Bytes(64 * 48), 0, 0, -1});
  for (std::uint32_t y = 0; y < 48; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const Rgba c = paint(x, y);
      // The indices follow the order of the colour table above, and whatever is not red, green or
      // blue becomes entry 3, white.
      gif.frames[0].indices[y * 64 + x] = c == red ? 0 : c == green ? 1 : c == blue ? 2 : 3;
    }
  }
  const std::pair<std::string, Bytes> files[] = {
      {"a.jpg", fixtures::jpeg(64, 48, paint)}, {"a.png", fixtures::png(64, 48, paint)},
      {"a.gif", fixtures::gif(gif)},            {"a.bmp", fixtures::bmp(64, 48, paint)},
      {"a.tif", fixtures::tiff(64, 48, paint)}, {"a.webp", fixtures::webp(64, 48, paint)},
  };
  struct Case {
    DecodeMode mode;
    std::uint32_t size, width, height;
    bool reduced;
  };
  // The size bounds the longer side: 64 × 48 at 32 gives 32 × 24. At 64 or 100 the picture already
  // fits and is not enlarged, and size 0 still yields one pixel, which counts as reduced.
  const Case cases[] = {
      {DecodeMode::View, 0, 64, 48, false},      {DecodeMode::Thumbnail, 32, 32, 24, true},
      {DecodeMode::Thumbnail, 64, 64, 48, false}, {DecodeMode::Thumbnail, 100, 64, 48, false},
      {DecodeMode::Thumbnail, 0, 1, 1, true},
  };
  for (const auto& [name, bytes] : files) {
    const std::string path = write(name, bytes);
    for (const Case& c : cases) {
      const std::string what = name + " at " + std::to_string(c.size);
      auto image = decode::decode_with_codecs(path, c.mode, c.size);
      ASSERT_TRUE(image) << what << ": " << image.error();
      EXPECT_EQ(image->width, c.width) << what;
      EXPECT_EQ(image->height, c.height) << what;
      EXPECT_EQ(image->reduced, c.reduced) << what;
      ASSERT_EQ(image->rgba.size(), std::size_t{c.width} * c.height * 4) << what;
      // A single pixel has no separate corners to compare.
      if (c.width < 8) continue;
      expect_near(pixel(*image, 0, 0), red, what + " top left");
      expect_near(pixel(*image, c.width - 1, 0), green, what + " top right");
      expect_near(pixel(*image, c.width - 1, c.height - 1), blue, what + " bottom right");
      expect_near(pixel(*image, 0, c.height - 1), white, what + " bottom left");
    }
  }
}

TEST_F(Decode, AnimatedWebpShowsItsFirstFrame) {
  const std::string path = folder / "moving.webp";
  ASSERT_EQ(std::system(("convert -size 20x10 xc:red xc:blue -loop 0 '" + path + "'").c_str()), 0);
  auto image = decode::decode_image(path, DecodeMode::View, 0);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 20U);
  EXPECT_EQ(image->height, 10U);
  expect_near(pixel(*image, 10, 5), red, "first frame");
  // value_or(0) turns a failed probe into an ordinary mismatch, since no picture has the aspect 0.
  EXPECT_FLOAT_EQ(decode::probe_size(path).value_or(0), 2.0f);
}

// The two 12-megapixel pictures are encoded once for the whole suite and shared through static
// pointers, so tests should only read them. Both have the same pixels; turned also carries EXIF
// orientation 6.
class LargeJpeg : public Decode {
 protected:
  static void SetUpTestSuite() {
    upright = new Bytes(fixtures::jpeg(4000, 3000, fixtures::quadrant_painter(4000, 3000), std::nullopt, 60));
    turned = new Bytes(fixtures::jpeg(4000, 3000, fixtures::quadrant_painter(4000, 3000), 6, 60));
  }
  static void TearDownTestSuite() {
    delete upright;
    delete turned;
  }
  static inline Bytes* upright = nullptr;
  static inline Bytes* turned = nullptr;
};

TEST_F(LargeJpeg, ThumbnailsOnBothRoutesTurnedByTheExifOrientation) {
  const std::string plain = write("plain.jpg", *upright);
  const std::string six = write("six.JPG", *turned);
  using Route = quillmar::Result<DecodedImage> (*)(const std::string&, DecodeMode, std::uint32_t);
  // The three functions share one signature, so the same cases run against each route alone and
  // against decode_image, which chooses between them.
  const std::pair<const char*, Route> routes[] = {{"imaging", decode::decode_with_wic},
                                                  {"codecs", decode::decode_with_codecs},
                                                  {"decode_image", decode::decode_image}};
  struct Case {
    const std::string* path;
    std::uint32_t size, width, height;
    Rgba top_left;
  };
  // 4000 × 3000 at 256 gives 256 by 3000 * 256 / 4000 = 192. Orientation 6 swaps the sides, so the
  // same pixels give 192 × 256.
  const Case cases[] = {
      {&plain, 256, 256, 192, red},
      {&six, 256, 192, 256, white},  // 90° clockwise: the bottom-left quadrant comes to the top left
      {&plain, 0, 1, 1, {}},
  };
  for (const auto& [name, route] : routes) {
    for (const Case& c : cases) {
      const std::string what = std::string(name) + " " + *c.path + " at " + std::to_string(c.size);
      auto image = route(*c.path, DecodeMode::Thumbnail, c.size);
      ASSERT_TRUE(image) << what << ": " << image.error();
      EXPECT_EQ(image->width, c.width) << what;
      EXPECT_EQ(image->height, c.height) << what;
      EXPECT_TRUE(image->reduced) << what;
      // At size 0 the result is a single pixel, and (2, 2) would lie outside its buffer.
      if (c.size > 0) expect_near(pixel(*image, 2, 2), c.top_left, what);
    }
  }
  auto view = decode::decode_image(six, DecodeMode::View, 0);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->width, 3000U);
  EXPECT_EQ(view->height, 4000U);
  EXPECT_FALSE(view->reduced);
}

TEST_F(Decode, SmallJpegThumbnailKeepsItsSidesOnBothRoutes) {
  const std::string path = write("small.jpeg", fixtures::jpeg(200, 100, fixtures::quadrant_painter(200, 100)));
  // 200 × 100 already fits into 256, so either route must leave it at its own size and not report
  // a reduction.
  for (auto route : {decode::decode_with_wic, decode::decode_with_codecs}) {
    auto image = route(path, DecodeMode::Thumbnail, 256);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 200U);
    EXPECT_EQ(image->height, 100U);
    EXPECT_FALSE(image->reduced);
  }
}

TEST_F(Decode, DecodingBudgetBoundary) {
  // 16,384 × 8,192 = 134,217,728 pixels: exactly the budget.
  const std::string at_budget = write("budget.jpg", fixtures::grey_jpeg(16384, 8192));
  auto image = decode::decode_with_wic(at_budget, DecodeMode::Thumbnail, 256);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 256U);
  EXPECT_EQ(image->height, 128U);

  // A real JPEG whose frame header claims one column more: refused before decoding.
  Bytes claims = fixtures::jpeg(16, 16, fixtures::quadrant_painter(16, 16));
  // Looks for the baseline frame header, marker FF C0, starting after the two-byte start marker.
  // Height sits 5 bytes after the marker's start and width 7, both high byte first, so 16385 is
  // written as 64 and 1. The bound on i keeps the patched bytes inside the file.
  for (std::size_t i = 2; i + 9 < claims.size(); ++i) {
    if (claims[i] != 0xFF || claims[i + 1] != 0xC0) continue;
    claims[i + 5] = 8192 >> 8;
    claims[i + 6] = 0;
    claims[i + 7] = 16385 >> 8;
    claims[i + 8] = 16385 & 0xFF;
    break;
  }
  const std::string over = write("over.jpg", claims);
  // The claimed 16,385 × 8,192 is 134,225,920 pixels, 8,192 over the budget, while the data behind
  // it is still that of a 16 × 16 picture. Only a check made on the header can give this message.
  auto failed = decode::decode_with_wic(over, DecodeMode::View, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot decode " + over + ": Image exceeds the decoding budget");
}

TEST_F(Decode, ContentDecidesOverTheExtension) {
  const Bytes png = fixtures::png(30, 20, fixtures::quadrant_painter(30, 20));
  // A misleading extension, a name that is only a dot and an extension, and none at all: each has
  // to be settled by the content. 30 × 20 fits into 256, so both modes keep the width.
  for (const std::string name : {"really-a-png.jpg", ".jpg", "no-extension"}) {
    for (const DecodeMode mode : {DecodeMode::View, DecodeMode::Thumbnail}) {
      auto image = decode::decode_image(write(name, png), mode, 256);
      ASSERT_TRUE(image) << name << ": " << image.error();
      EXPECT_EQ(image->width, 30U) << name;
    }
  }
  // Neither the name nor the content points to a format here, which is the one case for the
  // general message.
  const std::string notes = write("notes.txt", Bytes(100, 'x'));
  auto unknown = decode::decode_image(notes, DecodeMode::View, 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Cannot decode " + notes + ": The image format could not be determined");

  // The extension names a format that the content does not hold: that decoder's text.
  const std::string text = write("text.png", Bytes(100, 'x'));
  auto wrong = decode::decode_image(text, DecodeMode::View, 0);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("Cannot decode " + text + ": ")) << wrong.error();
  EXPECT_EQ(wrong.error().find("could not be determined"), std::string::npos) << wrong.error();
}

TEST_F(Decode, HeifDecodesThroughTheImagingLayerWithoutASecondTurn) {
  const auto paint = fixtures::quadrant_painter(64, 48);
  const std::string plain = write("plain.heic", fixtures::heic(64, 48, paint));
  // EXIF says 6, but only the file's own rotation boxes turn a HEIF picture.
  const std::string exif_six = write("six.HEIF", fixtures::heic(64, 48, paint, 6));
  // Applying the EXIF value would swap the sides to 48 × 64 and bring the aspect down to 0.75, so
  // both files must give the same numbers.
  for (const std::string& path : {plain, exif_six}) {
    auto view = decode::decode_image(path, DecodeMode::View, 0);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->width, 64U) << path;
    EXPECT_EQ(view->height, 48U) << path;
    expect_near(pixel(*view, 4, 4), red, path);
    auto thumbnail = decode::decode_image(path, DecodeMode::Thumbnail, 32);
    ASSERT_TRUE(thumbnail) << thumbnail.error();
    EXPECT_EQ(thumbnail->width, 32U);
    EXPECT_EQ(thumbnail->height, 24U);
    EXPECT_TRUE(thumbnail->reduced);
    EXPECT_FLOAT_EQ(decode::probe_size(path).value_or(0), 64.0f / 48.0f) << path;
  }
  // No fall-back for the HEIF family: the imaging message stands.
  const std::string jpeg_inside = write("fake.avif", fixtures::jpeg(16, 16, paint));
  auto failed = decode::decode_image(jpeg_inside, DecodeMode::View, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot decode " + jpeg_inside + ": Invalid input: No 'ftyp' box");
  EXPECT_FALSE(decode::probe_size(jpeg_inside));
}

// A TIFF-structured file that LibRaw does not take, with one 300 × 200 JPEG preview.
Bytes camera_file_with_preview(std::uint16_t orientation) {
  const Bytes preview = fixtures::jpeg(300, 200, fixtures::quadrant_painter(300, 200));
  FileBuilder file;
  file.tiff_header(8);
  // Tag 274 is the orientation, and 513 and 514 give the preview's offset and length. The
  // directory starts at 8 and takes 2 + 3 * 12 + 4 = 42 bytes, ending at 50, well clear of the
  // preview. The 200 in tag 513 has to match the offset used in the next call.
  file.ifd(8, {{274, SHORT, 1, orientation}, {513, LONG, 1, 200}, {514, LONG, 1, static_cast<std::uint32_t>(preview.size())}},
           0);
  file.bytes(200, preview);
  return file.data();
}

TEST_F(Decode, RawFallsBackToItsPreviewAndKeepsTheImagingMessageWhenBothFail) {
  const std::string path = write("camera.cr2", camera_file_with_preview(1));
  // With only the 300 × 200 preview to work from, size 150 gives 150 × 100.
  auto thumbnail = decode::decode_image(path, DecodeMode::Thumbnail, 150);
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  EXPECT_EQ(thumbnail->width, 150U);
  EXPECT_EQ(thumbnail->height, 100U);
  auto view = decode::decode_image(path, DecodeMode::View, 0);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->width, 300U);
  EXPECT_FALSE(view->reduced);  // the largest preview stands for the native size
  EXPECT_FLOAT_EQ(decode::probe_size(path).value_or(0), 1.5f);
  // Orientation 8 is a quarter turn, so the probe has to swap the preview's sides.
  EXPECT_FLOAT_EQ(decode::probe_size(write("turned.nef", camera_file_with_preview(8))).value_or(0), 200.0f / 300.0f);

  // 500 zero bytes hold neither a raw picture nor a preview, so both attempts fail and the first
  // one's message is the one expected.
  const std::string nothing = write("nothing.dng", Bytes(500, 0));
  auto failed = decode::decode_image(nothing, DecodeMode::View, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Cannot decode " + nothing + ": Unsupported file format or not RAW file");
  EXPECT_FALSE(decode::probe_size(nothing));
}

TEST_F(Decode, ProbeReadsHeadersAndTheExifOrientation) {
  const auto paint = fixtures::quadrant_painter(40, 30);
  struct Case {
    std::string name;
    Bytes content;
    std::optional<float> aspect;
  };
  Bytes zero_width = fixtures::png(40, 30, paint);
  // Bytes 16 to 19 of a PNG hold the width, after the signature and the header chunk's length and
  // type. A width of 0 must give no aspect, not an aspect of 0.
  zero_width[16] = zero_width[17] = zero_width[18] = zero_width[19] = 0;
  // Orientations 6 and 8 are quarter turns and invert the aspect, while 3 is a half turn and keeps
  // it.
  const Case cases[] = {
      {"a.jpg", fixtures::jpeg(40, 30, paint), 40.0f / 30.0f},
      {"b.jpg", fixtures::jpeg(40, 30, paint, 6), 30.0f / 40.0f},
      {"c.jpg", fixtures::jpeg(40, 30, paint, 3), 40.0f / 30.0f},
      {"a.png", fixtures::png(40, 30, paint), 40.0f / 30.0f},
      {"a.gif", fixtures::gif_frames(40, 30, 1), 40.0f / 30.0f},
      {"a.bmp", fixtures::bmp(40, 30, paint), 40.0f / 30.0f},
      {"a.tiff", fixtures::tiff(40, 30, paint), 40.0f / 30.0f},
      {"b.tiff", fixtures::tiff(40, 30, paint, 8), 30.0f / 40.0f},
      {"a.webp", fixtures::webp(40, 30, paint), 40.0f / 30.0f},
      {"zero.png", zero_width, std::nullopt},
      {"garbage.jpg", Bytes(64, 7), std::nullopt},
      {"empty.png", Bytes{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto aspect = decode::probe_size(write(c.name, c.content));
    // Both sides must agree on whether there is a value before either is dereferenced below.
    ASSERT_EQ(aspect.has_value(), c.aspect.has_value()) << c.name;
    if (aspect) {
      EXPECT_FLOAT_EQ(*aspect, *c.aspect) << c.name;
    }
  }
  EXPECT_FALSE(decode::probe_size(folder / "missing.jpg"));
}

// Rows stored from the top (a negative height) come out upright, at their true size.
TEST_F(Decode, TopDownBmpDecodesUprightAndProbesItsSize) {
  // One colour a row: a picture read upside down would swap red and blue, with green staying in
  // the middle.
  const fixtures::Painter rows = [](std::uint32_t, std::uint32_t y) { return y == 0 ? red : y == 1 ? green : blue; };
  const std::string path = write("top-down.bmp", fixtures::bmp(5, 3, rows, true));
  for (const auto& [mode, size] : {std::pair{DecodeMode::View, 0U}, std::pair{DecodeMode::Thumbnail, 256U}}) {
    auto image = decode::decode_image(path, mode, size);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 5U);
    EXPECT_EQ(image->height, 3U);
    expect_near(pixel(*image, 2, 0), red, "top row");
    expect_near(pixel(*image, 2, 1), green, "middle row");
    expect_near(pixel(*image, 2, 2), blue, "bottom row");
  }
  EXPECT_FLOAT_EQ(decode::probe_size(path).value_or(0), 5.0f / 3.0f);
}

// A photo swapped for a FIFO or a device, deleted, or replaced by a folder after the folder
// was listed: the message names the file and the cause, never a missing codec, and comes at
// once (no decoder may wait for a writer that never comes). Damaged content blames the
// decoder, without the codec hint.
TEST_F(Decode, UnreadableFilesNameThePathWithoutTheCodecHint) {
  // The functions in make return nothing, which is what allows ASSERT inside them. They capture
  // nothing either, so they convert to plain function pointers.
  struct Entry {
    const char* what;
    void (*make)(const std::string& path);
    const char* cause;  // nullptr: the file holds damaged content
  };
  const Entry entries[] = {
      {"fifo", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; },
       "not a regular file"},
      {"device", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0) << path; },
       "not a regular file"},
      {"missing", [](const std::string&) {}, "No such file or directory (os error 2)"},
      {"folder", [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; },
       "Is a directory (os error 21)"},
      {"damaged", [](const std::string& path) { fixtures::write_file(path, Bytes(600, 'x')); }, nullptr},
  };
  const std::string hint = "The system may need a compatible image codec";
  // The file name joins entry and extension, so every pairing makes its own path and mkfifo,
  // symlink and mkdir never meet an existing one.
  for (const char* extension : {"jpg", "png", "gif", "bmp", "tif", "webp", "cr2", "heic", "avif"}) {
    for (const Entry& entry : entries) {
      const std::string path = folder / (std::string(entry.what) + "." + extension);
      entry.make(path);
      // Decoding runs on another thread so that the test can stop waiting for it. The path is
      // captured by value, and both modes and the probe have to finish within the one time limit.
      auto outcome = std::async(std::launch::async, [path] {
        std::vector<quillmar::Result<DecodedImage>> results;
        results.push_back(decode::decode_image(path, DecodeMode::View, 0));
        results.push_back(decode::decode_image(path, DecodeMode::Thumbnail, 256));
        return std::pair{std::move(results), decode::probe_size(path)};
      });
      if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << path << ": a decoder waits on the FIFO";
        // Each writer that comes and goes lets one waiting open through.
        while (outcome.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
          // With O_NONBLOCK this open fails at once when nobody is reading, so the rescue loop
          // cannot get stuck itself. Closing straight away gives the freed reader an end of file.
          const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
          if (writer >= 0) ::close(writer);
        }
      }
      const auto [results, aspect] = outcome.get();
      EXPECT_FALSE(aspect) << path;
      for (const auto& result : results) {
        ASSERT_FALSE(result) << path;
        const std::string& message = result.error();
        // The system's causes are compared in full. For damaged content the text after the path
        // differs by decoder, so only its start and the absence of the hint are checked.
        if (entry.cause) {
          EXPECT_EQ(message, "Cannot read " + path + ": " + entry.cause);
        } else {
          EXPECT_TRUE(message.starts_with("Cannot decode " + path + ": ")) << message;
          EXPECT_EQ(message.find(hint), std::string::npos) << message;
        }
      }
    }
  }
}

// A decoder that refuses a file says why, with the path; only a file that no decoder
// takes suggests another codec, and an I/O error is named only when a read failed.
TEST_F(Decode, DamagedAndForeignFilesGiveTheDecodersOwnReason) {
  const auto paint = fixtures::quadrant_painter(64, 48);
  const Bytes heic = fixtures::heic(64, 48, paint);
  const Bytes jpeg = fixtures::jpeg(64, 48, paint);
  const Bytes png = fixtures::png(64, 48, paint);
  const auto text = [](std::string_view words) { return Bytes(words.begin(), words.end()); };
  const auto cut = [](const Bytes& whole) {
    return Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  };
  // The size boxes claim 16,385 × 8,192: one column over the budget.
  Bytes huge = heic;
  // An ispe box as it lies in the file: the type, four bytes of version and flags, then width 64
  // and height 48 as 32-bit numbers, high byte first. The replacement has the same length, so no
  // other box or offset moves; 0x4001 is 16,385 and 0x2000 is 8,192.
  const Bytes ispe = {'i', 's', 'p', 'e', 0, 0, 0, 0, 0, 0, 0, 64, 0, 0, 0, 48};
  const Bytes claimed = {'i', 's', 'p', 'e', 0, 0, 0, 0, 0, 0, 0x40, 0x01, 0, 0, 0x20, 0};
  // std::copy returns the position just after the box it wrote, so the search moves on and reaches
  // every copy of the size.
  for (auto box = huge.begin(); (box = std::search(box, huge.end(), ispe.begin(), ispe.end())) != huge.end();) {
    box = std::copy(claimed.begin(), claimed.end(), box);
  }
  // Had the pattern not been found, the huge case would be an ordinary sound file.
  ASSERT_NE(huge, heic);
  const Bytes mdat = text("mdat");
  // The offset of the first byte after the "mdat" type, where the picture data starts. The message
  // for the file cut inside its picture names this position.
  const auto picture_data = std::search(heic.begin(), heic.end(), mdat.begin(), mdat.end()) - heic.begin() + 4;
  // An MP4 container: no decoder here takes it.
  Bytes movie = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
                 0, 0, 2, 0,  'i', 's', 'o', 'm', 'i', 's', 'o', '2'};
  movie.resize(200);

  // 39 bytes long. Once, it is too short for the raw decoder and reads as an unexpected end; three
  // times, 117 bytes, it is long enough to be turned down as an unknown format.
  const std::string notes = "Shoot on Saturday, the harbour at six.\n";
  struct Case {
    std::string name;
    Bytes content;
    std::string reason;  // after "Cannot decode {path}"
  };
  // Each reason brings its own punctuation, because the one with the codec hint goes on with a
  // full stop and the others with a colon. Dropping 40 bytes from the end leaves the HEIF boxes
  // readable but the picture data short, while cutting it in half loses the meta box as well.
  const Case cases[] = {
      {"notes.heic", text(notes), ": Invalid input: No 'ftyp' box"},
      {"notes.cr2", text(notes), ": Corrupted data or unexpected EOF"},
      {"long-notes.cr2", text(notes + notes + notes), ": Unsupported file format or not RAW file"},
      {"empty.heic", Bytes{}, ": Invalid input: No 'ftyp' box"},
      {"empty.cr2", Bytes{}, ": Corrupted data or unexpected EOF"},
      {"cut.heic", cut(heic), ": Invalid input: No 'meta' box"},
      {"cut-picture.heic", Bytes(heic.begin(), heic.end() - 40),
       ": Invalid input: Unexpected end of file: Extent in iloc box references data outside of file bounds (points "
       "to file position " + std::to_string(picture_data) + ")"},
      {"huge.heic", huge, ": Image exceeds the decoding budget"},
      {"movie.heic", movie,
       ". The system may need a compatible image codec: Unsupported file-type: Unspecified: File does not include "
       "any supported brands. (0x88982F50)"},
      // The codec-library route, for contrast.
      {"cut.jpg", cut(jpeg), ": Invalid JPEG file structure: missing SOS marker"},
      {"cut.png", cut(png), ": end of stream"},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.name, c.content);
    for (const DecodeMode mode : {DecodeMode::View, DecodeMode::Thumbnail}) {
      auto image = decode::decode_image(path, mode, 32);
      ASSERT_FALSE(image) << path;
      EXPECT_EQ(image.error(), "Cannot decode " + path + c.reason);
    }
  }

  // A read that the system fails (reading this process's memory at address 0) is the
  // only I/O error.
  const std::string unreadable = folder / "unreadable.cr2";
  // The target counts as a regular file, so it passes the check that stops a FIFO or device, and
  // the failure comes only with the first read.
  ASSERT_EQ(::symlink("/proc/self/mem", unreadable.c_str()), 0);
  auto image = decode::decode_image(unreadable, DecodeMode::View, 0);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "Cannot read " + unreadable + ": Input/output error (os error 5)");
}

TEST_F(Decode, DamagedFilesGiveMessagesNotCrashes) {
  const auto paint = fixtures::quadrant_painter(48, 32);
  const std::pair<std::string, Bytes> files[] = {
      {"d.jpg", fixtures::jpeg(48, 32, paint)},  {"d.png", fixtures::png(48, 32, paint)},
      {"d.gif", fixtures::gif_frames(48, 32, 2)}, {"d.tif", fixtures::tiff(48, 32, paint)},
      {"d.webp", fixtures::webp(48, 32, paint)}, {"d.bmp", fixtures::bmp(48, 32, paint)},
      {"d.heic", fixtures::heic(48, 32, paint)}, {"d.cr2", camera_file_with_preview(1)},
  };
  for (const auto& [name, whole] : files) {
    // Truncated at several points, then with bytes overwritten in the middle.
    std::vector<Bytes> damaged;
    // Keeps 90, 50 and 20 per cent of the file. The order matters, as damaged[1] is used below as
    // the half file.
    for (const std::size_t tenths : {9U, 5U, 2U}) {
      damaged.emplace_back(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * tenths / 10));
    }
    damaged.emplace_back(whole.begin(), whole.begin() + std::min<std::size_t>(whole.size(), 12));
    for (std::size_t step : {7U, 13U, 31U}) {
      Bytes corrupt = whole;
      // Changes bytes in the middle third only, leaving the start of the file as it was. XOR with
      // a non-zero value makes sure that every byte it touches really differs.
      for (std::size_t i = corrupt.size() / 3; i < corrupt.size() * 2 / 3; i += step) corrupt[i] ^= 0x5A;
      damaged.push_back(corrupt);
    }
    for (std::size_t i = 0; i < damaged.size(); ++i) {
      const std::string path = write(name, damaged[i]);
      for (const DecodeMode mode : {DecodeMode::View, DecodeMode::Thumbnail}) {
        auto image = decode::decode_image(path, mode, 16);
        // Damage may go unnoticed by a decoder, so either outcome is accepted: a picture whose
        // buffer matches its sides, or an error that has a text.
        if (image) {
          EXPECT_EQ(image->rgba.size(), std::size_t{image->width} * image->height * 4) << name << " " << i;
        } else {
          EXPECT_FALSE(image.error().empty()) << name << " " << i;
        }
      }
      // The result is left unused, since damaged headers may or may not give an aspect; the call
      // only has to return.
      decode::probe_size(path);
    }
    // A file cut short is never shown as if whole.
    auto cut = decode::decode_image(write(name, damaged[1]), DecodeMode::View, 0);
    if (name != "d.gif") {  // its first frame lies before the cut
      EXPECT_FALSE(cut) << name;
    }
  }
}

}  // namespace
