// Damaged files whose headers claim a picture near the memory limit must fail at the
// cost of their few bytes, not of the picture they claim; a sound GIF whose images lie
// outside its screen costs that screen once.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include "app/animation.h"
#include "app/decode.h"
#include "app/embedded.h"
#include "image_fixtures.h"
#include "platform/jpeg.h"
#include "support/temp_folder.h"

namespace {

using decode::DecodeMode;
using fixtures::Bytes;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer writes the shadow of every allocation, an eighth of its size, even of
// capacity reserved and never touched: of a whole picture near the limit, 64 MiB.
constexpr std::int64_t most_growth = std::int64_t{160} << 20;
#else
constexpr std::int64_t most_growth = 64 << 20;
#endif

// A screen of 16384 × 8192 (exactly the 512 MiB limit as RGBA) and no colour table,
// then bytes that are no GIF record: 20 bytes in all.
Bytes gif_with_a_garbage_first_record() {
  return {'G', 'I', 'F', '8', '9', 'a', 0x00, 0x40, 0x00, 0x20, 0x00, 0x00, 0x00,
          0x5A, 0x13, 0xE7, 0x02, 0x99, 0x41, 0xC6};
}

// The same screen with a colour table and one full-screen image whose compressed data
// is a few garbage bytes before the file ends.
Bytes gif_with_a_garbage_first_image() {
  return {'G', 'I', 'F', '8', '9', 'a', 0x00, 0x40, 0x00, 0x20, 0x80, 0x00, 0x00,
          0, 0, 0, 255, 255, 255,                           // two colours
          0x2C, 0, 0, 0, 0, 0x00, 0x40, 0x00, 0x20, 0x00,  // image descriptor
          0x02, 0x05, 0xFF, 0x3E, 0x91, 0x07, 0xD4};        // code size, one block
}

// A real small JPEG whose frame header claims 11560 × 11568 (535 MB as RGBA, within the
// limit) and whose first Huffman table is over-subscribed: the headers read, and the
// decoder fails when it builds that table.
Bytes jpeg_damaged_at_its_first_table() {
  Bytes jpeg = fixtures::jpeg(16, 16, fixtures::quadrant_painter(16, 16));
  bool frame = false, table = false;
  for (std::size_t i = 2; i + 21 < jpeg.size() && !(frame && table);) {
    if (jpeg[i] != 0xFF) break;
    const std::uint8_t marker = jpeg[i + 1];
    if (marker == 0xC0) {
      jpeg[i + 5] = 11568 >> 8;
      jpeg[i + 6] = 11568 & 0xFF;
      jpeg[i + 7] = 11560 >> 8;
      jpeg[i + 8] = 11560 & 0xFF;
      frame = true;
    }
    if (marker == 0xC4 && !table) {
      // Two codes of length 1 use up the whole code space; the count stays the same.
      std::uint8_t* counts = jpeg.data() + i + 5;
      std::uint8_t moved = 0;
      for (int length = 15; length > 0 && moved < 2; --length) {
        while (counts[length] > 0 && moved < 2) --counts[length], ++moved;
      }
      counts[0] = static_cast<std::uint8_t>(counts[0] + moved);
      table = true;
    }
    i += 2 + (std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
  }
  EXPECT_TRUE(frame && table);
  return jpeg;
}

// A TIFF-structured camera file whose only preview is that JPEG.
Bytes camera_file_with_a_damaged_huge_preview() {
  const Bytes jpeg = jpeg_damaged_at_its_first_table();
  fixtures::FileBuilder file;
  file.tiff_header(8);
  file.ifd(8, {{513, 4, 1, 256}, {514, 4, 1, static_cast<std::uint32_t>(jpeg.size())}}, 0);
  file.bytes(256, jpeg);
  return file.data();
}

// ---- Files cut short, whose few rows stand for a picture near the limit ----

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
  }
  return ~crc;
}

void put_big_endian(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int b = 0; b < 4; ++b) bytes.at(at + static_cast<std::size_t>(b)) = static_cast<std::uint8_t>(value >> (24 - 8 * b));
}

// A PNG's image data, kept whole, under another header (and so other sides and depth).
Bytes png_under_header(const Bytes& png, std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                       std::uint8_t colour_type) {
  Bytes out = png;
  put_big_endian(out, 16, width);
  put_big_endian(out, 20, height);
  out.at(24) = depth;
  out.at(25) = colour_type;
  put_big_endian(out, 29, crc32(out.data() + 12, 17));
  return out;
}

Bytes flat_png(std::uint32_t width, std::uint32_t height) {
  return fixtures::png(width, height, [](std::uint32_t, std::uint32_t) { return fixtures::Rgba{200, 30, 30, 255}; });
}

// The offset of the first image descriptor of a GIF made by fixtures::gif.
std::size_t first_image_descriptor(const Bytes& gif) {
  std::size_t at = 13 + (gif.at(10) & 0x80 ? 3 * (std::size_t{2} << (gif.at(10) & 7)) : 0);
  while (gif.at(at) == 0x21) {
    at += 2;
    while (gif.at(at) != 0) at += 1 + gif.at(at);
    ++at;
  }
  EXPECT_EQ(gif.at(at), 0x2C);
  return at;
}

// Screen and frame of 16384 × 8192: two rows of one colour, and the file ends after them.
Bytes gif_cut_after_two_rows() {
  Bytes gif = fixtures::gif({16384, 8192, {{200, 30, 30}, {30, 30, 200}}, std::nullopt,
                             {{0, 0, 16384, 2, Bytes(2 * 16384, 0)}}});
  const std::size_t descriptor = first_image_descriptor(gif);
  gif.at(descriptor + 7) = 8192 & 0xFF;
  gif.at(descriptor + 8) = 8192 >> 8;
  gif.resize(gif.size() - 2);  // the blocks' terminator and the trailer
  return gif;
}

// 16384 × 8192 RGBA whose compressed data holds two rows.
Bytes png_cut_after_two_rows() { return png_under_header(flat_png(16384, 2), 16384, 8192, 8, 6); }

// 3801128 × 30 RGBA at 16 bits whose data ends within its first row.
Bytes png_wide_cut_in_its_first_row() { return png_under_header(flat_png(16384, 2), 3801128, 30, 16, 6); }

// 16384 × 8192 grey in one deflate strip that holds two rows.
Bytes tiff_cut_after_two_rows() {
  Bytes tiff = fixtures::grey_deflate_tiff(16384, 2, 128);
  fixtures::set_first_ifd_values(tiff, {{257, 8192}, {278, 8192}});
  return tiff;
}

// 64 bytes of uncompressed data (or the given data and compression) in one strip under a
// header that claims width × height pixels of `samples` samples of `bits` bits each: grey
// for one sample, else RGB, then unassociated alpha and extra samples.
Bytes tiff_claim(std::uint32_t width, std::uint32_t height, std::uint16_t samples, std::uint16_t bits,
                 std::uint16_t compression = 1, const Bytes& data = Bytes(64)) {
  const bool colour = samples > 1;
  const std::uint32_t data_at = colour ? 134 : 122;
  fixtures::FileBuilder file;
  file.tiff_header(8);
  std::vector<fixtures::FileBuilder::Entry> entries = {
      {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, bits}, {259, 3, 1, compression},
      {262, 3, 1, colour ? 2U : 1U}, {273, 4, 1, data_at}, {277, 3, 1, samples}, {278, 4, 1, 0xFFFFFFFF},
      {279, 4, 1, static_cast<std::uint32_t>(data.size())}};
  if (colour) entries.push_back({338, 3, 1, 2});
  EXPECT_EQ(file.ifd(8, entries, 0), data_at);
  file.bytes(data_at, data);
  return file.data();
}

// A 37 × 29 bilevel picture whose JBIG stream's header claims 2^25 × 2^25 pixels, which
// libjbig would make before reading any data. The stream is stored bit-reversed, as
// libtiff writes it.
Bytes tiff_with_a_huge_jbig_claim() {
  Bytes header = {0, 0, 1, 0, 0x02, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 128, 0, 0, 0, 0};
  for (std::uint8_t& byte : header) {
    std::uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) reversed = static_cast<std::uint8_t>(reversed | ((byte >> bit & 1) << (7 - bit)));
    byte = reversed;
  }
  header.resize(64, 0x55);
  return tiff_claim(37, 29, 1, 1, 34661, header);
}

// A 48 × 2031617 canvas and two small frames whose data stops half way.
Bytes webp_with_cut_frames() {
  Bytes cut = fixtures::lossless_bitstream(16, 16, fixtures::speckles);
  cut.resize(cut.size() / 2);
  return fixtures::animated_webp(48, 2031617, {{0, 0, 16, 16, cut}, {16, 0, 16, 16, cut}});
}

struct CutShortFile {
  std::string name;
  Bytes bytes;
  std::string reason;  // the decoder's own text
};

std::vector<CutShortFile> cut_short_files() {
  return {
      {"rows.gif", gif_cut_after_two_rows(), "Image EOF detected before image complete"},
      {"rows.png", png_cut_after_two_rows(), "IDAT stream too short"},
      {"wide.png", png_wide_cut_in_its_first_row(), "IDAT stream too short"},
      {"rows.tif", tiff_cut_after_two_rows(), "ZIPDecode: Not enough data at scanline 2 (short 16384 bytes)"},
      // Sides whose product with 4 bytes a pixel wraps to 0 in 64 bits.
      {"huge.tif", tiff_claim(2147483648, 2147483648, 1, 8),
       "The picture of 2147483648 × 2147483648 pixels needs more than the 512 MiB memory limit"},
      {"huge-bilevel.tif", tiff_claim(2147483648, 2147483648, 1, 1),
       "The picture of 2147483648 × 2147483648 pixels needs more than the 512 MiB memory limit"},
      // Pictures within the limit whose stored rows are not: 16 bits a sample, or 65535
      // samples a pixel.
      {"deep.tif", tiff_claim(134217728, 1, 4, 16),
       "A row of the TIFF image takes 1073741824 bytes, more than the 512 MiB memory limit"},
      {"deeper.tif", tiff_claim(134217728, 1, 8, 16),
       "A row of the TIFF image takes 2147483648 bytes, more than the 512 MiB memory limit"},
      {"samples.tif", tiff_claim(16384, 1, 65535, 8),
       "A row of the TIFF image takes 1073725440 bytes, more than the 512 MiB memory limit"},
      {"more-samples.tif", tiff_claim(65536, 1, 65535, 8),
       "A row of the TIFF image takes 4294901760 bytes, more than the 512 MiB memory limit"},
      {"jbig.tif", tiff_with_a_huge_jbig_claim(),
       "The JBIG data claims 1 bit planes of 33554432 × 33554432 pixels, more than a strip of the image holds"},
      // Rows within the limit: their buffers cost nothing until libtiff fills them.
      {"wide.tif", tiff_claim(134217728, 1, 4, 8),
       "TIFFFillStrip: Read error at scanline 4294967295; got 64 bytes, expected 536870912"},
      {"some-samples.tif", tiff_claim(8192, 1, 65535, 8),
       "TIFFFillStrip: Read error at scanline 4294967295; got 64 bytes, expected 536862720"},
      {"frames.webp", webp_with_cut_frames(), "Invalid WebP bitstream"},
  };
}

struct ChildReport {
  std::int64_t growth = -1;  // bytes the peak resident memory grew by
  bool held = false;  // what the work returned: whether it saw what it looked for
};

// Runs `work` in a child, whose peak resident memory starts from what it shares with
// this process: a fill of the claimed size counts even when it is freed again.
ChildReport run_in_child(const std::function<bool()>& work) {
  int ends[2];
  if (::pipe(ends) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    ChildReport report;
    report.held = work();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    report.growth = (after.ru_maxrss - before.ru_maxrss) * 1024;
    const bool written = ::write(ends[1], &report, sizeof report) == sizeof report;
    ::_exit(written ? 0 : 1);
  }
  ::close(ends[1]);
  ChildReport report;
  const bool read = child > 0 && ::read(ends[0], &report, sizeof report) == sizeof report;
  ::close(ends[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  EXPECT_TRUE(read && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended early";
  return report;
}

// ---- Sound GIFs whose images lie wholly outside a large screen ----

constexpr std::uint16_t outside_screen_side = 4096;
constexpr std::int64_t outside_screen_bytes = std::int64_t{outside_screen_side} * outside_screen_side * 4;

// One 20 × 20 image, to be restored afterwards, wholly below the screen.
Bytes gif_image_below_the_screen() {
  fixtures::GifFrame frame{0, 5000, 20, 20, Bytes(400, 1)};
  frame.disposal = 3;
  return fixtures::gif(
      {outside_screen_side, outside_screen_side, {{200, 30, 30}, {30, 30, 200}}, std::nullopt, {frame}});
}

// Two 20 × 20 images wholly beside the screen.
Bytes gif_images_beside_the_screen() {
  const fixtures::GifFrame frame{5000, 0, 20, 20, Bytes(400, 1), 5, 1, -1};
  return fixtures::gif({outside_screen_side, outside_screen_side, {{200, 30, 30}, {30, 30, 200}}, std::nullopt,
                        {frame, frame}});
}

bool all_transparent(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  return rgba.size() == std::size_t{width} * height * 4 &&
         std::all_of(rgba.begin(), rgba.end(), [](std::uint8_t byte) { return byte == 0; });
}

class HugeClaim : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = folder / name;
    fixtures::write_file(path, bytes);
    return path;
  }
  testing_support::TempFolder folder;
};

TEST_F(HugeClaim, DamagedFilesFailWithoutTheMemoryTheyClaim) {
  const std::string record = write("record.gif", gif_with_a_garbage_first_record());
  const std::string image = write("image.gif", gif_with_a_garbage_first_image());
  const std::string camera = write("camera.dng", camera_file_with_a_damaged_huge_preview());
  ASSERT_EQ(fixtures::read_file(record).size(), 20U);

  const std::vector<std::pair<std::string, std::function<bool()>>> routes = {
      {"animation, native size",
       [&] { return !animation::load_gif_animation(record, DecodeMode::View, 0, 64 << 20); }},
      {"animation, tile",
       [&] { return !animation::load_gif_animation(image, DecodeMode::Thumbnail, 320, 16 << 20); }},
      {"still GIF, native size", [&] { return !decode::decode_image(record, DecodeMode::View, 0); }},
      {"still GIF image, native size", [&] { return !decode::decode_image(image, DecodeMode::View, 0); }},
      {"still GIF image, thumbnail", [&] { return !decode::decode_image(image, DecodeMode::Thumbnail, 256); }},
      {"camera preview, native size", [&] { return !decode::decode_image(camera, DecodeMode::View, 0); }},
      {"camera preview, thumbnail", [&] { return !decode::decode_image(camera, DecodeMode::Thumbnail, 256); }},
  };
  for (const auto& [name, work] : routes) {
    const ChildReport report = run_in_child(work);
    EXPECT_TRUE(report.held) << name;
    EXPECT_GE(report.growth, 0) << name;
    EXPECT_LT(report.growth, most_growth) << name;
  }
}

TEST_F(HugeClaim, FilesCutShortFailAtTheCostOfTheirRows) {
  for (const CutShortFile& file : cut_short_files()) {
    const std::string path = write(file.name, file.bytes);
    ASSERT_LT(file.bytes.size(), 1024U) << file.name;
    std::vector<std::pair<std::string, std::function<bool()>>> routes = {
        {"native size", [&] { return !decode::decode_image(path, DecodeMode::View, 0); }},
        {"thumbnail", [&] { return !decode::decode_image(path, DecodeMode::Thumbnail, 256); }},
    };
    if (file.name.ends_with(".gif")) {
      // No animation either: a failure, or too few frames to play.
      auto no_animation = [&](DecodeMode mode, std::uint32_t size, std::uint64_t budget) {
        auto animation = animation::load_gif_animation(path, mode, size, budget);
        return !animation || !*animation;
      };
      routes.emplace_back("animation, native size", [=] { return no_animation(DecodeMode::View, 0, 64 << 20); });
      routes.emplace_back("animation, tile", [=] { return no_animation(DecodeMode::Thumbnail, 320, 16 << 20); });
    }
    for (const auto& [route, work] : routes) {
      const ChildReport report = run_in_child(work);
      EXPECT_TRUE(report.held) << file.name << ", " << route;
      EXPECT_GE(report.growth, 0) << file.name << ", " << route;
      EXPECT_LT(report.growth, most_growth) << file.name << ", " << route;
    }
  }
}

// The picture is the empty screen, made once: the images make no canvas and no saved copy.
TEST_F(HugeClaim, ImagesOutsideTheScreenGiveTheEmptyScreenAtItsCost) {
  const std::string below = write("below.gif", gif_image_below_the_screen());
  const std::string beside = write("beside.gif", gif_images_beside_the_screen());
  ASSERT_LT(fixtures::read_file(below).size(), 1024U);
  const std::uint32_t side = outside_screen_side;
  auto still = [](const std::string& path, DecodeMode mode, std::uint32_t size, std::uint32_t sides, bool reduced) {
    auto image = decode::decode_image(path, mode, size);
    return image && image->width == sides && image->height == sides && image->reduced == reduced &&
           all_transparent(image->rgba, sides, sides);
  };
  auto animated = [](const std::string& path, DecodeMode mode, std::uint32_t size, std::uint64_t budget) {
    auto decoded = animation::load_gif_animation(path, mode, size, budget);
    if (!decoded || !*decoded) return false;
    const animation::DecodedAnimation& frames = **decoded;
    return frames.frames.size() == 2 && frames.canvas_width == outside_screen_side &&
           frames.canvas_height == outside_screen_side &&
           std::ranges::all_of(frames.frames, [&](const auto& frame) {
             return all_transparent(frame, frames.width, frames.height);
           });
  };
  const std::vector<std::pair<std::string, std::function<bool()>>> routes = {
      {"below, native size", [&] { return still(below, DecodeMode::View, 0, side, false); }},
      {"below, thumbnail", [&] { return still(below, DecodeMode::Thumbnail, 256, 256, true); }},
      {"beside, native size", [&] { return still(beside, DecodeMode::View, 0, side, false); }},
      {"beside, animation at native size", [&] { return animated(beside, DecodeMode::View, 0, 64 << 20); }},
      {"beside, animation as a tile", [&] { return animated(beside, DecodeMode::Thumbnail, 320, 16 << 20); }},
  };
  for (const auto& [name, work] : routes) {
    const ChildReport report = run_in_child(work);
    EXPECT_TRUE(report.held) << name << ": not the empty screen";
    EXPECT_GE(report.growth, 0) << name;
    // Half a screen more than the screen: a second canvas would pass it.
    EXPECT_LT(report.growth, outside_screen_bytes * 3 / 2) << name;
  }
}

TEST_F(HugeClaim, FilesCutShortFailWithTheDecodersText) {
  for (const CutShortFile& file : cut_short_files()) {
    const std::string path = write(file.name, file.bytes);
    for (const DecodeMode mode : {DecodeMode::View, DecodeMode::Thumbnail}) {
      auto image = decode::decode_image(path, mode, 256);
      ASSERT_FALSE(image) << file.name;
      EXPECT_EQ(image.error(), "Cannot decode " + path + ": " + file.reason);
    }
  }
}

TEST_F(HugeClaim, TheDamageIsReportedAsTheDecodersSee) {
  const Bytes jpeg = jpeg_damaged_at_its_first_table();
  auto header = platform::jpeg::read_header(jpeg);
  ASSERT_TRUE(header) << header.error();
  EXPECT_EQ(header->width, 11560U);
  EXPECT_EQ(header->height, 11568U);
  auto decoded = platform::jpeg::decode(jpeg, std::nullopt, decode::codec_allocation_limit);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), "Bogus Huffman table definition");

  const std::string camera = write("camera.dng", camera_file_with_a_damaged_huge_preview());
  auto preview = embedded::decode_embedded_preview(camera, DecodeMode::View, 0);
  ASSERT_FALSE(preview);
  EXPECT_EQ(preview.error(), "Cannot decode the preview of " + camera + ": Bogus Huffman table definition");

  const std::string record = write("record.gif", gif_with_a_garbage_first_record());
  auto still = decode::decode_image(record, DecodeMode::View, 0);
  ASSERT_FALSE(still);
  EXPECT_NE(still.error().find(record), std::string::npos) << still.error();
  EXPECT_FALSE(animation::load_gif_animation(record, DecodeMode::View, 0, 64 << 20));
}

}  // namespace
