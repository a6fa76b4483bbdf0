// Damaged files whose headers claim a picture near the memory limit must fail at the
// cost of their few bytes, not of the picture they claim.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr std::int64_t most_growth = 64 << 20;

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

struct ChildReport {
  std::int64_t growth = -1;  // bytes the peak resident memory grew by
  bool failed = false;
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
    report.failed = work();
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
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's own memory hides the decoders' peak";
#endif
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
    EXPECT_TRUE(report.failed) << name;
    EXPECT_GE(report.growth, 0) << name;
    EXPECT_LT(report.growth, most_growth) << name;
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
