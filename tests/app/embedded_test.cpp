/*
 * Tests how JPEG previews are found inside camera RAW files and how one of them is chosen and
 * decoded. Most files are built byte by byte: a TIFF or RAF header, directories (IFDs) that point
 * at previews, and JPEGs that are often nothing but headers. The tests follow the path of the
 * data: checking a JPEG header, walking the directories, scanning the bytes for previews that
 * nothing declares, and sorting the candidates. After that come choosing and decoding with
 * fallbacks, the camera orientation, and damaged files.
 */
#include "app/embedded.h"

#include <gtest/gtest.h>
#include <random>

#include "image_fixtures.h"
#include "platform/jpeg.h"
#include "support/temp_folder.h"

namespace {

using decode::DecodeMode;
using embedded::PreviewCandidate;
using embedded::PreviewLocation;
using fixtures::Bytes;
using fixtures::FileBuilder;

// Field types as an IFD entry stores them: a SHORT has 2 bytes, a LONG has 4, and UNDEFINED is
// counted in single bytes.
constexpr std::uint16_t SHORT = 3, LONG = 4, UNDEFINED = 7;

// GoogleTest builds a new fixture for each test, so each has a folder of its own and file names
// may recur between tests.
class EmbeddedPreview : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const Bytes& bytes) {
    const std::string path = folder / name;
    fixtures::write_file(path, bytes);
    return path;
  }
  // Runs the directory walk alone, without the check of the JPEG headers. The locations in the
  // walk tests can therefore point at mere padding.
  std::vector<PreviewLocation> walk(const std::string& path) {
    auto file = platform::ReadFile::open(path);
    EXPECT_TRUE(file);
    return embedded::walk_tiff_ifds(*file, *file->size());
  }
  testing_support::TempFolder folder;
};

// Offsets and lengths in these directories are 32-bit values, hence the narrowing; the fixtures
// are far smaller than that limit.
std::uint32_t length_of(const Bytes& bytes) { return static_cast<std::uint32_t>(bytes.size()); }

TEST_F(EmbeddedPreview, ReadJpegDimensionsChecksMarkersSpanAndSize) {
  struct Case {
    std::string name;
    Bytes jpeg;
    std::optional<std::uint64_t> declared;  // none: the rest of the file
    std::optional<std::pair<std::uint32_t, std::uint32_t>> sides;
  };
  const Bytes baseline = fixtures::jpeg_header_only(640, 480);
  Bytes with_fill = baseline;
  // JPEG allows any number of 0xFF bytes before a marker. Position 20 is where the frame begins in
  // this fixture, which is also why a declared span of 20 bytes ends before it.
  with_fill.insert(with_fill.begin() + 20, {0xFF, 0xFF, 0xFF});  // fill bytes before the frame
  // The budget counts pixels: 16384 x 8192 is 134,217,728 and passes, while one more column makes
  // 134,225,920 and fails. Baseline (0xC0) and progressive (0xC2) frames are taken; lossless
  // (0xC3) and arithmetic (0xC9) ones are refused.
  const Case cases[] = {
      {"baseline", baseline, std::nullopt, std::pair{640U, 480U}},
      {"declared", baseline, baseline.size(), std::pair{640U, 480U}},
      {"fill bytes", with_fill, std::nullopt, std::pair{640U, 480U}},
      {"progressive", fixtures::jpeg_header_only(30, 20, 0xC2), std::nullopt, std::pair{30U, 20U}},
      {"at the budget", fixtures::jpeg_header_only(16384, 8192), std::nullopt, std::pair{16384U, 8192U}},
      {"over the budget", fixtures::jpeg_header_only(16385, 8192), std::nullopt, std::nullopt},
      {"zero side", fixtures::jpeg_header_only(0, 10), std::nullopt, std::nullopt},
      {"lossless", fixtures::jpeg_header_only(64, 64, 0xC3), std::nullopt, std::nullopt},
      {"arithmetic", fixtures::jpeg_header_only(64, 64, 0xC9), std::nullopt, std::nullopt},
      {"past the end", baseline, baseline.size() + 1, std::nullopt},
      {"shorter than 4", baseline, 3, std::nullopt},
      {"span ends before the frame", baseline, 20, std::nullopt},
      {"no start of image", Bytes{0xFF, 0xD9, 0xFF, 0xC0, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, std::nullopt},
      {"scan before frame", Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0, 8, 0, 0, 0, 0, 0, 0}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    FileBuilder file;
    // The JPEG starts at offset 10, not 0, so the reader has to honour the location. The file ends
    // with the JPEG, so a declared length one byte longer runs past the end.
    file.bytes(10, c.jpeg);
    const std::string path = write("check.bin", file.data());
    auto handle = platform::ReadFile::open(path);
    auto candidate = embedded::read_jpeg_dimensions(*handle, *handle->size(), {10, c.declared});
    ASSERT_EQ(candidate.has_value(), c.sides.has_value()) << c.name;
    if (!candidate) continue;
    EXPECT_EQ(candidate->width, c.sides->first) << c.name;
    EXPECT_EQ(candidate->height, c.sides->second) << c.name;
    // The length is passed on as declared. Without one it stays empty instead of being filled with
    // the rest of the file.
    EXPECT_EQ(candidate->length, c.declared) << c.name;
  }
}

TEST_F(EmbeddedPreview, RafHeaderNamesTheJpegAndScanRunsOnlyWhenItFails) {
  const Bytes big = fixtures::jpeg_header_only(1920, 1280);
  const Bytes small = fixtures::jpeg_header_only(100, 100);
  // Builds a RAF file whose header gives the preview's offset at byte 84 and its length at byte
  // 88, both big-endian.
  auto raf = [&](std::uint32_t declared_length) {
    FileBuilder file;
    file.bytes(0, Bytes{'F', 'U', 'J', 'I', 'F', 'I', 'L', 'M', 'C', 'C', 'D', '-', 'R', 'A', 'W', ' '});
    file.u32_big(84, 200);
    file.u32_big(88, declared_length);
    file.bytes(200, big);
    file.bytes(1000, small);  // only the scan can find this one
    file.pad_to(1100);
    return file.data();
  };
  const auto found = embedded::find_preview_candidates(write("a.raf", raf(length_of(big))));
  EXPECT_EQ(found, (std::vector<PreviewCandidate>{{200, big.size(), 1920, 1280}}));

  // From offset 200, a length of 2000 runs past the 1100 bytes of the file, so the header is
  // refused and the scan takes over. It finds both JPEGs, without lengths, and the smaller picture
  // comes first although it lies later in the file.
  const auto scanned = embedded::find_preview_candidates(write("b.raf", raf(2000)));
  EXPECT_EQ(scanned, (std::vector<PreviewCandidate>{{1000, std::nullopt, 100, 100}, {200, std::nullopt, 1920, 1280}}));
}

// Each directory is entered once, so a chain that leads back to its start ends there, and a long
// chain is cut after 64 directories.
TEST_F(EmbeddedPreview, IfdWalkEndsLoopsAndStopsAfterSixtyFourIfds) {
  FileBuilder loop;
  loop.tiff_header(8);
  loop.ifd(8, {{513, LONG, 1, 1000}, {514, LONG, 1, 50}}, 100);
  loop.ifd(100, {{513, LONG, 1, 2000}, {514, LONG, 1, 60}}, 8);  // back to the first
  loop.pad_to(3000);
  EXPECT_EQ(walk(write("loop.dng", loop.data())),
            (std::vector<PreviewLocation>{{1000, 50}, {2000, 60}}));

  FileBuilder chain(true);
  chain.tiff_header(8);
  for (std::uint32_t i = 0; i < 70; ++i) {
    // A directory of two entries takes 2 + 2 x 12 + 4 = 30 bytes, so these lie end to end. The
    // 64th has i = 63 and names offset 5063.
    const std::uint32_t at = 8 + i * 30;
    chain.ifd(at, {{513, LONG, 1, 5000 + i}, {514, LONG, 1, 10}}, i + 1 < 70 ? at + 30 : 0);
  }
  chain.pad_to(6000);
  const auto walked = walk(write("chain.nef", chain.data()));
  ASSERT_EQ(walked.size(), 64U);
  EXPECT_EQ(walked.back(), (PreviewLocation{5063, 10}));
}

TEST_F(EmbeddedPreview, IfdWalkTagRules) {
  // JPEGInterchangeFormat without its length names nothing; a 46 block needs more than 4 bytes.
  FileBuilder lone;
  lone.tiff_header(8);
  // A value of up to 4 bytes is stored in the entry itself, so the 600 in the first 46 entry is
  // data and no offset. The block of 300 bytes does lie at 700.
  lone.ifd(8, {{513, LONG, 1, 500}, {46, UNDEFINED, 4, 600}, {46, UNDEFINED, 300, 700}}, 0);
  lone.pad_to(1200);
  EXPECT_EQ(walk(write("lone.orf", lone.data())), (std::vector<PreviewLocation>{{700, 300}}));

  // Strips count only under JPEG compression; the last 259 decides.
  FileBuilder strips;
  strips.tiff_header(8);
  strips.ifd(8, {{259, SHORT, 1, 7}, {273, LONG, 1, 800}, {279, LONG, 1, 90}}, 200);
  // The second 259 replaces JPEG compression (6) with none (1), so the strip at 900 is not listed.
  strips.ifd(200, {{259, SHORT, 1, 6}, {259, SHORT, 1, 1}, {273, LONG, 1, 900}, {279, LONG, 1, 90}}, 0);
  strips.pad_to(1200);
  EXPECT_EQ(walk(write("strips.pef", strips.data())), (std::vector<PreviewLocation>{{800, 90}}));

  // SubIFDs of type LONG with 20 children: only the first 16 are entered.
  FileBuilder children;
  children.tiff_header(8);
  // The 20 offsets do not fit into the entry, so it points at a list of them at byte 100, which
  // ends at 180, before the first child at 300.
  children.ifd(8, {{330, LONG, 20, 100}}, 0);
  for (std::uint32_t i = 0; i < 20; ++i) {
    children.u32(100 + i * 4, 300 + i * 40);
    children.ifd(300 + i * 40, {{513, LONG, 1, 3000 + i}, {514, LONG, 1, 10}}, 0);
  }
  children.pad_to(4000);
  const auto walked = walk(write("children.arw", children.data()));
  ASSERT_EQ(walked.size(), 16U);
  // The children name 3000 + i, so the first 16 give 3000 to 3015. Together with the count this
  // shows that the later ones were left out, not some in between.
  for (const PreviewLocation& location : walked) EXPECT_LT(location.offset, 3016U);

  // An IFD that would run past the end is dropped with its chain.
  FileBuilder outside;
  outside.tiff_header(8);
  // At 12 bytes an entry, 4000 entries would need 48,000 bytes.
  outside.u16(8, 4000);  // 4000 entries in a 100-byte file
  outside.pad_to(100);
  EXPECT_TRUE(walk(write("outside.srw", outside.data())).empty());
}

// Both files have the same directory and differ only in the frame marker. RAW sensor data is often
// stored as lossless JPEG under the same compression tag, so the header check has to keep it from
// passing as a preview.
TEST_F(EmbeddedPreview, LosslessStripGivesNoCandidate) {
  for (const std::uint8_t marker : {std::uint8_t{0xC3}, std::uint8_t{0xC0}}) {
    const Bytes strip = fixtures::jpeg_header_only(200, 100, marker);
    FileBuilder file;
    file.tiff_header(8);
    file.ifd(8, {{259, SHORT, 1, 7}, {273, LONG, 1, 100}, {279, LONG, 1, length_of(strip)}}, 0);
    file.bytes(100, strip);
    const auto found = embedded::find_preview_candidates(write("strip.dng", file.data()));
    EXPECT_EQ(found.size(), marker == 0xC3 ? 0U : 1U);
  }
}

TEST_F(EmbeddedPreview, ScanFindsAStartAcrossTheWindowBorderOnce) {
  FileBuilder file;
  // One byte before 4 MiB (4,194,304): the 0xFF of the start marker is the last byte of one window
  // and the 0xD8 the first of the next. The single expected result also shows that it is not
  // reported twice.
  file.bytes(4194303, fixtures::jpeg_header_only(300, 200));
  file.pad_to(4194303 + 100);
  const auto found = embedded::find_preview_candidates(write("border.cr2", file.data()));
  EXPECT_EQ(found, (std::vector<PreviewCandidate>{{4194303, std::nullopt, 300, 200}}));
}

TEST_F(EmbeddedPreview, DeclaredCandidateWinsOverTheScanAtTheSameOffset) {
  const Bytes small = fixtures::jpeg_header_only(200, 100);
  FileBuilder file;
  file.tiff_header(8);
  file.ifd(8, {{513, LONG, 1, 100}, {514, LONG, 1, length_of(small)}}, 0);
  file.bytes(100, small);
  file.bytes(400, small);  // a second copy that only the scan finds
  const auto found = embedded::find_preview_candidates(write("twice.nef", file.data()));
  // The scan meets the JPEG at 100 as well, but the entry with the declared length is kept, and
  // only the one at 400 is without a length.
  EXPECT_EQ(found, (std::vector<PreviewCandidate>{{100, small.size(), 200, 100}, {400, std::nullopt, 200, 100}}));
}

// At equal offsets the two orders treat a missing length in opposite ways: candidate_less puts it
// first, offset_less puts it last. Sorted by offset_less, the first entry at an offset is thus the
// declared one.
TEST_F(EmbeddedPreview, OrdersBreakTiesByLengthThenSides) {
  const PreviewCandidate no_length{10, std::nullopt, 50, 40};
  const PreviewCandidate short_length{10, 5, 50, 40};
  const PreviewCandidate long_length{10, 9, 50, 40};
  EXPECT_TRUE(embedded::candidate_less(no_length, short_length));
  EXPECT_TRUE(embedded::candidate_less(short_length, long_length));
  EXPECT_TRUE(embedded::size_less({99, std::nullopt, 10, 60}, {5, std::nullopt, 70, 10}));
  EXPECT_TRUE(embedded::offset_less(short_length, no_length));
  EXPECT_FALSE(embedded::offset_less(no_length, short_length));
}

// A camera file with previews of longer sides 160, 1620 and 6000; `broken` ones are cut
// in half so that their headers pass and their decode fails.
class PreviewChoice : public EmbeddedPreview {
 protected:
  struct Built {
    std::string path;
    Bytes smallest_cut;  // the bytes the 160 one decodes from when broken
  };
  Built build(const std::string& name, std::vector<bool> broken, std::uint16_t orientation = 1) {
    // The longer side decides which is largest, not the area: 6000 x 40 has 240,000 pixels and
    // 1620 x 1000 has 1,620,000, yet the first counts as the larger preview.
    const Bytes previews[3] = {fixtures::jpeg(160, 100, fixtures::quadrant_painter(160, 100)),
                               fixtures::jpeg(1620, 1000, fixtures::quadrant_painter(1620, 1000)),
                               fixtures::jpeg(6000, 40, fixtures::quadrant_painter(6000, 40))};
    FileBuilder file;
    file.tiff_header(8);
    std::uint32_t at = 1000;
    std::uint32_t ifd = 8;
    Bytes smallest_cut;
    for (int i = 0; i < 3; ++i) {
      // Only the declared length is halved. All bytes are still written, so a broken preview fails
      // because its declared span is respected.
      const std::uint32_t length = broken[i] ? length_of(previews[i]) / 2 : length_of(previews[i]);
      std::vector<FileBuilder::Entry> entries = {{513, LONG, 1, at}, {514, LONG, 1, length}};
      // TIFF wants entries in ascending tag order, so 274 goes before 513. Only the first
      // directory carries the orientation.
      if (i == 0) entries.insert(entries.begin(), {274, SHORT, 1, orientation});
      file.ifd(ifd, entries, i < 2 ? ifd + 60 : 0);
      file.bytes(at, previews[i]);
      if (i == 0) smallest_cut.assign(previews[i].begin(), previews[i].begin() + length);
      at += length_of(previews[i]) + 16;
      // Three entries take 42 bytes, so steps of 60 leave room, and all three directories end well
      // before the previews start at 1000.
      ifd += 60;
    }
    return {write(name, file.data()), smallest_cut};
  }
};

TEST_F(PreviewChoice, ThumbnailTakesTheSmallestThatReachesTheSizeAndViewTheLargest) {
  const std::string path = build("choice.cr2", {false, false, false}).path;
  struct Case {
    DecodeMode mode;
    std::uint32_t size;
    std::uint32_t width, height;
    // True when the image holds less than the largest preview at full size, even if it was not
    // scaled itself.
    bool reduced;
  };
  const Case cases[] = {
      {DecodeMode::Thumbnail, 256, 256, 158, true},   // the 1620 one, fitted
      {DecodeMode::View, 0, 6000, 40, false},         // the largest, whole
      {DecodeMode::Thumbnail, 7000, 6000, 40, false}, // none reaches 7000: the largest, not resized
      {DecodeMode::Thumbnail, 100, 100, 63, true},    // the 160 one, fitted
      {DecodeMode::Thumbnail, 1620, 1620, 1000, true},  // fits already, but not the largest
  };
  // Heights are rounded to the nearest pixel: 1000 x 256 / 1620 is 158.02 and gives 158, while 100
  // x 100 / 160 is 62.5 and gives 63.
  for (const Case& c : cases) {
    auto image = embedded::decode_embedded_preview(path, c.mode, c.size);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, c.width) << c.size;
    EXPECT_EQ(image->height, c.height) << c.size;
    EXPECT_EQ(image->reduced, c.reduced) << c.size;
    EXPECT_EQ(image->rgba.size(), std::size_t{c.width} * c.height * 4);
  }
}

TEST_F(PreviewChoice, FailedCandidatesFallBackInOrder) {
  // The largest broken: the view takes the 1620 one.
  auto view = embedded::decode_embedded_preview(build("a.cr2", {false, false, true}).path, DecodeMode::View, 0);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->width, 1620U);
  EXPECT_TRUE(view->reduced);

  // 1620 and 6000 broken: a 256 thumbnail ends at the 160 one, unscaled.
  auto thumbnail = embedded::decode_embedded_preview(build("b.cr2", {false, true, true}).path, DecodeMode::Thumbnail, 256);
  ASSERT_TRUE(thumbnail) << thumbnail.error();
  EXPECT_EQ(thumbnail->width, 160U);
  EXPECT_TRUE(thumbnail->reduced);

  // All broken: the message names the last try, the 160 one (1620, 6000, 160).
  const Built all = build("c.cr2", {true, true, true});
  // Decoding the same cut bytes directly supplies the decoder's own text, so the test does not fix
  // its wording.
  const std::string expected = "Cannot decode the preview of " + all.path + ": " +
                               platform::jpeg::decode(all.smallest_cut, std::nullopt, ~0ULL).error();
  // The view tries 6000, 1620 and then 160, so both modes end at the same candidate and must give
  // the same message.
  for (const DecodeMode mode : {DecodeMode::Thumbnail, DecodeMode::View}) {
    auto failed = embedded::decode_embedded_preview(all.path, mode, 256);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), expected);
  }
}

TEST_F(PreviewChoice, CameraOrientationTurnsThePreview) {
  struct Case {
    std::uint16_t orientation;
    std::uint32_t width, height;
    fixtures::Rgba top_left;
  };
  // Orientation 6 is a quarter turn, which swaps the sides and brings the bottom left quadrant to
  // the top left; 3 is a half turn. Values outside 1 to 8 count as upright. 258 cut to one byte
  // would be 2, a mirrored picture, so the whole 16-bit value has to be checked.
  const Case cases[] = {
      {1, 256, 158, {255, 0, 0}}, {6, 158, 256, {255, 255, 255}}, {3, 256, 158, {0, 0, 255}},
      {0, 256, 158, {255, 0, 0}}, {9, 256, 158, {255, 0, 0}},     {258, 256, 158, {255, 0, 0}},
  };
  for (const Case& c : cases) {
    auto image = embedded::decode_embedded_preview(build("turn.cr2", {false, false, false}, c.orientation).path,
                                                   DecodeMode::Thumbnail, 256);
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, c.width) << c.orientation;
    EXPECT_EQ(image->height, c.height) << c.orientation;
    for (int channel = 0; channel < 3; ++channel) {
      const int want = channel == 0 ? c.top_left.r : channel == 1 ? c.top_left.g : c.top_left.b;
      // JPEG is lossy and the picture was scaled, so the colours are compared with some tolerance.
      EXPECT_NEAR(image->rgba[channel], want, 12) << "orientation " << c.orientation << " channel " << channel;
    }
  }
}

TEST_F(EmbeddedPreview, ProbeGivesTheLargestPreviewTurnedByTheCameraOrientation) {
  for (const std::uint16_t orientation : {std::uint16_t{6}, std::uint16_t{1}}) {
    FileBuilder file;
    file.tiff_header(8);
    // Both previews are mere headers, so the probe must do without decoding. It returns width
    // divided by height, and the orientation in the first directory also turns the large preview
    // named by the second.
    const Bytes large = fixtures::jpeg_header_only(6000, 4000);
    const Bytes small = fixtures::jpeg_header_only(160, 120);
    file.ifd(8, {{274, SHORT, 1, orientation}, {513, LONG, 1, 200}, {514, LONG, 1, length_of(small)}}, 100);
    file.ifd(100, {{513, LONG, 1, 300}, {514, LONG, 1, length_of(large)}}, 0);
    file.bytes(200, small);
    file.bytes(300, large);
    const auto aspect = embedded::probe_preview_size(write("probe.nef", file.data()));
    ASSERT_TRUE(aspect);
    EXPECT_FLOAT_EQ(*aspect, orientation == 6 ? 4000.0f / 6000.0f : 1.5f);
  }
}

TEST_F(EmbeddedPreview, FilesWithoutPreviewsSayWhich) {
  // The RAF length field at byte 88 ends with byte 91, so the header needs 92 bytes and this file
  // is one short.
  const std::string tiny = write("tiny.raf", Bytes(91, 0xFF));
  auto failed = embedded::decode_embedded_preview(tiny, DecodeMode::View, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "No embedded preview in " + tiny);
  EXPECT_FALSE(embedded::probe_preview_size(tiny));
  EXPECT_TRUE(embedded::find_preview_candidates(folder / "missing.cr2").empty());
}

TEST_F(EmbeddedPreview, HostileFilesGiveMessagesNotCrashes) {
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 random(7);
  const Bytes jpeg = fixtures::jpeg(40, 30, fixtures::quadrant_painter(40, 30));
  for (int round = 0; round < 200; ++round) {
    FileBuilder file(round % 2 == 1);
    file.tiff_header(8);
    // Nothing is written at 64 or 300, so even before the damage the child list and the next
    // directory lead to places without a directory.
    file.ifd(8, {{513, LONG, 1, 400}, {514, LONG, 1, length_of(jpeg)}, {330, LONG, 3, 64}}, 300);
    file.bytes(400, jpeg);
    Bytes bytes = file.data();
    // Damage a few bytes anywhere, headers included.
    for (int i = 0; i < 1 + round % 8; ++i) bytes[random() % bytes.size()] = static_cast<std::uint8_t>(random());
    const std::string path = write("hostile.dng", bytes);
    auto image = embedded::decode_embedded_preview(path, DecodeMode::Thumbnail, 16);
    // Damage can miss everything that matters, so a decoded image is fine too. Only a failure has
    // to bring a message.
    if (!image) {
      EXPECT_FALSE(image.error().empty());
    }
    // The result does not matter here; the call only has to return.
    embedded::probe_preview_size(path);
  }
}

}  // namespace
