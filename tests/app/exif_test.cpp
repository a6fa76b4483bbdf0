// EXIF reading: date-time form and arithmetic, field selection, containers, strictness
// on damaged blocks, and robustness against arbitrary bytes.
#include "app/exif.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>

#include "app/exif_fixtures.h"

namespace {

using namespace fixtures;

std::optional<exif::ExifData> parse(const Bytes& file) { return exif::read_exif_bytes(file); }

// A file that cannot be parsed and a file without a usable time both give nullopt here, so tests
// that must tell the two apart check parse() as well.
std::optional<std::int64_t> time_of(const Bytes& file) {
  auto data = parse(file);
  return data ? exif::capture_time(*data) : std::nullopt;
}

// The fallback 1 equals the value exif::orientation gives for data without a usable Orientation,
// so an expected 1 does not prove that the block was accepted.
std::uint16_t orientation_of(const Bytes& file) {
  auto data = parse(file);
  return data ? exif::orientation(*data) : std::uint16_t{1};
}

// ---- Date-time form and day count --------------------------------------------------

struct DateCase {
  std::string text;
  // nullopt where the text does not have the fixed form; otherwise seconds since 1970-01-01
  // 00:00:00, with the text taken as UTC and negative before that date.
  std::optional<std::int64_t> seconds;
};

// 2021:06:05 14:03:09 is midnight, 1622851200, plus 14*3600 + 3*60 + 9 = 50589. Roll-over works on
// each part: February 30 of the leap year 2024 becomes March 1, month 13 becomes January of the
// next year, and hour 24 becomes midnight of the next day. In the all-zero date, month 0 is the
// December before year 0 and day 0 the day before its first, which lands 32 days before
// 0000:01:01.
const DateCase date_cases[] = {
    {"2021:06:05 14:03:09", 1622901789},
    {"2020:01:01 00:00:00", 1577836800},
    {"1969:12:31 23:59:59", -1},
    {"1970:01:01 00:00:00", 0},
    // No range test: out-of-range numbers roll over.
    {"2024:02:30 12:00:00", 1709294400},
    {"2024:03:01 12:00:00", 1709294400},
    {"2023:13:01 00:00:00", 1704067200},
    {"2024:01:01 00:00:00", 1704067200},
    {"2021:06:05 24:00:00", 1622937600},
    {"0000:00:00 00:00:00", -62169984000},
    // Only the first 19 characters count.
    {"2021:06:05 14:03:09.123", 1622901789},
    {"2021:06:05 14:03:09Z", 1622901789},
    {"2021-06-05 14:03:09", std::nullopt},
    {"2021:06:05T14:03:09", std::nullopt},
    {"2021:6:5 14:3:9", std::nullopt},
    {"                   ", std::nullopt},
    {"    :  :     :  :  ", std::nullopt},
    {"", std::nullopt},
    {"2021:06:05 14:03:0", std::nullopt},
    {"2021:06:05 14:03:0x", std::nullopt},
};

// Each text is tried once as DateTimeOriginal in the Exif directory and once as DateTime in IFD0.
// Neither fixture holds the other date field, so a result can only come from the field under test.
TEST(ExifDateTime, ParsesTheFixedFormInEitherFieldAndByteOrder) {
  for (const DateCase& c : date_cases) {
    for (const bool big_endian : {false, true}) {
      TiffContent original;
      original.big_endian = big_endian;
      original.ifd0 = {numbers_entry(tag::orientation, type::short_, {1})};
      original.exif = {ascii_entry(tag::date_time_original, c.text)};
      EXPECT_EQ(time_of(tiff(original)), c.seconds) << "DateTimeOriginal \"" << c.text << "\" big " << big_endian;

      TiffContent plain;
      plain.big_endian = big_endian;
      plain.ifd0 = {ascii_entry(tag::date_time, c.text)};
      EXPECT_EQ(time_of(tiff(plain)), c.seconds) << "DateTime \"" << c.text << "\" big " << big_endian;
    }
  }
}

// ---- Which field counts ------------------------------------------------------------

using Entries = std::vector<TiffEntry>;

// Takes the directories in the order IFD0, Exif, IFD1, IFD1's Exif; those left out stay empty. The
// byte order is the fixture's default, as big_endian is not set here.
TiffContent little_endian(Entries ifd0, Entries exif = {}, Entries ifd1 = {}, Entries ifd1_exif = {}) {
  TiffContent fixture;
  fixture.ifd0 = std::move(ifd0);
  fixture.exif = std::move(exif);
  fixture.ifd1 = std::move(ifd1);
  fixture.ifd1_exif = std::move(ifd1_exif);
  return fixture;
}

struct SelectionCase {
  const char* name;
  TiffContent fixture;
  std::optional<std::int64_t> seconds;
};

// Presence decides, not validity: once the primary image's Exif directory holds DateTimeOriginal,
// a blank, empty or wrongly typed one gives no time instead of falling back to DateTime. The
// fallback runs only when the field is absent. In the several-strings case the explicit length 26
// (19 + NUL + 5 + NUL) keeps the bytes behind the first NUL, which a plain literal would lose.
TEST(ExifCaptureTime, PrefersDateTimeOriginalAndNeverUsesTheThumbnail) {
  const std::string valid = "2020:01:01 00:00:00";
  const TiffEntry orientation = numbers_entry(tag::orientation, type::short_, {1});
  const SelectionCase cases[] = {
      {"original wins over DateTime",
       little_endian({ascii_entry(tag::date_time, valid)}, {ascii_entry(tag::date_time_original, "2021:06:05 14:03:09")}),
       1622901789},
      {"blank original hides a valid DateTime",
       little_endian({ascii_entry(tag::date_time, valid)}, {ascii_entry(tag::date_time_original, "                   ")}),
       std::nullopt},
      {"empty original hides a valid DateTime",
       little_endian({ascii_entry(tag::date_time, valid)}, {raw_entry(tag::date_time_original, type::ascii, "")}),
       std::nullopt},
      {"UNDEFINED original hides a valid DateTime",
       little_endian({ascii_entry(tag::date_time, valid)},
                     {raw_entry(tag::date_time_original, type::undefined, "2021:06:05 14:03:09")}),
       std::nullopt},
      {"original in IFD0 is not the Exif directory's", little_endian({ascii_entry(tag::date_time_original, valid)}),
       std::nullopt},
      {"the first of several strings counts",
       little_endian({raw_entry(tag::date_time, type::ascii, std::string("2021:06:05 14:03:09\0later\0", 26))}),
       1622901789},
      {"a string without its NUL still counts", little_endian({raw_entry(tag::date_time, type::ascii, valid)}),
       1577836800},
      {"DateTime only in the thumbnail", little_endian({}, {}, {ascii_entry(tag::date_time, valid)}), std::nullopt},
      {"original only in the thumbnail's Exif directory",
       little_endian({orientation}, {}, {orientation}, {ascii_entry(tag::date_time_original, valid)}), std::nullopt},
  };
  for (const SelectionCase& c : cases) EXPECT_EQ(time_of(tiff(c.fixture)), c.seconds) << c.name;
}

struct OrientationCase {
  const char* name;
  std::vector<TiffEntry> ifd0;
  std::vector<TiffEntry> ifd1;
  std::uint16_t expected;
};

// The field's type decides whether its value is used, and its range does not: 9 comes back
// unchanged, so a caller has to cope with values outside 1 to 8. LONG 65542 is 0x10006, whose low
// 16 bits are 6. The SHORT 0 DateTime in the thumbnail case only gives IFD0 an entry that is not
// an Orientation.
TEST(ExifOrientation, AcceptsByteShortAndLongFirstValues) {
  const OrientationCase cases[] = {
      {"SHORT 6", {numbers_entry(tag::orientation, type::short_, {6})}, {}, 6},
      {"BYTE 3", {numbers_entry(tag::orientation, type::byte, {3})}, {}, 3},
      {"LONG 65542 keeps its low 16 bits", {numbers_entry(tag::orientation, type::long_, {65542})}, {}, 6},
      {"SSHORT is unusable", {numbers_entry(tag::orientation, type::sshort, {6})}, {}, 1},
      {"no values", {numbers_entry(tag::orientation, type::short_, {})}, {}, 1},
      {"out of range returned as is", {numbers_entry(tag::orientation, type::short_, {9})}, {}, 9},
      {"first of several values", {numbers_entry(tag::orientation, type::short_, {8, 3, 5})}, {}, 8},
      {"only in the thumbnail",
       {numbers_entry(tag::date_time, type::short_, {0})},
       {numbers_entry(tag::orientation, type::short_, {6})},
       1},
      {"none at all", {ascii_entry(tag::date_time, "2020:01:01 00:00:00")}, {}, 1},
  };
  for (const OrientationCase& c : cases) {
    // Both orders matter because a SHORT 6 read the wrong way round would be 0x0600, or 1536.
    for (const bool big_endian : {false, true}) {
      TiffContent fixture;
      fixture.big_endian = big_endian;
      fixture.ifd0 = c.ifd0;
      fixture.ifd1 = c.ifd1;
      EXPECT_EQ(orientation_of(tiff(fixture)), c.expected) << c.name << " big " << big_endian;
    }
  }
}

// Looks below the two convenience readers at the stored fields themselves: how tag, directory and
// image together select one, and which value type each TIFF type turns into.
TEST(ExifData, KeepsFieldsByImageDirectoryAndType) {
  TiffContent fixture;
  fixture.big_endian = true;
  fixture.ifd0 = {numbers_entry(tag::orientation, type::short_, {6}),
               raw_entry(tag::date_time, type::ascii, std::string("a\0\0b\0", 5)),
               numbers_entry(700, type::byte, {1, 2, 3, 4, 5, 6})};
  fixture.exif = {raw_entry(37500, type::undefined, "maker notes")};
  fixture.ifd1 = {numbers_entry(tag::orientation, type::long_, {3})};
  const auto data = parse(tiff(fixture));
  ASSERT_TRUE(data);

  // Orientation stands in both image directories with a different type and value, SHORT 6 and LONG
  // 3, so a lookup that confused the two images would show in either check.
  const exif::Field* primary = exif::find_field(*data, tag::orientation, exif::Directory::tiff, exif::Image::primary);
  const exif::Field* thumbnail =
      exif::find_field(*data, tag::orientation, exif::Directory::tiff, exif::Image::thumbnail);
  ASSERT_TRUE(primary && thumbnail);
  EXPECT_EQ(primary->type, exif::Type::unsigned_short);
  EXPECT_EQ(exif::first_number(*primary), 6u);
  EXPECT_EQ(thumbnail->type, exif::Type::unsigned_long);
  EXPECT_EQ(exif::first_number(*thumbnail), 3u);

  const exif::Field* text = exif::find_field(*data, tag::date_time, exif::Directory::tiff, exif::Image::primary);
  ASSERT_TRUE(text);
  // The five bytes a, NUL, NUL, b, NUL give three strings. Each NUL ends a string, so the middle
  // one is empty and the last NUL does not start a fourth.
  EXPECT_EQ(text->values, exif::Values(std::vector<std::string>{"a", "", "b"}));

  const exif::Field* xmp = exif::find_field(*data, 700, exif::Directory::tiff, exif::Image::primary);
  ASSERT_TRUE(xmp);
  // Six BYTE values do not fit the four bytes that a TIFF entry has for its value, so they are
  // read through an offset.
  EXPECT_EQ(xmp->values, exif::Values(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));

  const exif::Field* notes = exif::find_field(*data, 37500, exif::Directory::exif, exif::Image::primary);
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->type, exif::Type::undefined);
  // An UNDEFINED field counts bytes, here the 11 of "maker notes", and offers no first number even
  // though it has data.
  EXPECT_EQ(notes->count, 11u);
  EXPECT_FALSE(exif::first_number(*notes));
}

// ---- Containers, read from files ---------------------------------------------------

struct ContainerCase {
  const char* name;
  Bytes file;
};

// Every entry must hold orientation 6 and typical_time, since the tests below check all of them
// against those values. The list also feeds the exiftool comparison and both mutation tests, so a
// container added here has to be readable by exiftool or be skipped there by name.
std::vector<ContainerCase> readable_containers() {
  const Bytes little = typical_tiff(false);
  const Bytes big = typical_tiff(true);
  HeifOptions offset_zero;
  offset_zero.tiff_header_offset = 0;
  HeifOptions in_idat;
  in_idat.in_idat = true;
  HeifOptions two_extents;
  two_extents.two_extents = true;
  HeifOptions msf1;
  msf1.major_brand = "msf1";
  // The brand has to be in the compatible list; as major brand alone it would not be recognised,
  // as the test for unknown files shows for mif1.
  msf1.compatible_brands = {"iso8", "msf1"};
  return {
      {"tiff little-endian", little},
      {"tiff big-endian", big},
      {"jpeg", jpeg(little)},
      {"jpeg big-endian block", jpeg(big)},
      {"png", png(big)},
      {"png with eXIf after the image data", png(little, true)},
      {"webp with Exif prefix", webp(little, true)},
      {"webp without Exif prefix", webp(big, false)},
      {"heif, header offset 6", heif(little)},
      {"heif, header offset 0", heif(big, offset_zero)},
      {"heif, item in idat", heif(little, in_idat)},
      {"heif, item in two extents", heif(little, two_extents)},
      {"heif, brand msf1", heif(little, msf1)},
  };
}

TEST(ExifContainers, ReadsEveryContainerFromAFile) {
  TempFolder folder;
  int n = 0;
  for (const ContainerCase& c : readable_containers()) {
    const std::string path = folder.write("file" + std::to_string(n++), c.file);
    EXPECT_EQ(exif::orientation(path), 6) << c.name;
    EXPECT_EQ(exif::capture_time(path), typical_time) << c.name;
    // Compares all fields, not just the two above. Two failed reads would also be equal, but the
    // orientation check has by then ruled that out.
    EXPECT_EQ(exif::read_exif(path), parse(c.file)) << c.name;
  }
}

// exiftool, an independent reader, agrees that the fixtures are well-formed files. It
// cannot extract an Exif item stored in idat, so that one fixture is left out.
TEST(ExifContainers, FixturesReadTheSameInExiftool) {
  TempFolder folder;
  // With -n the orientation is printed as a number, and -T prints one tab-separated line per file
  // in argument order, which is the form that expected collects.
  std::string command = "exiftool -n -T -Orientation -DateTimeOriginal";
  std::string expected;
  int n = 0;
  for (const ContainerCase& c : readable_containers()) {
    if (std::string_view(c.name) == "heif, item in idat") continue;
    command += " '" + folder.write("file" + std::to_string(n++), c.file) + "'";
    expected += "6\t2021:06:05 14:03:09\n";
  }
  // Error output joins the normal output, so a warning about a fixture makes the comparison fail
  // and a missing tool explains itself in the message of the assertion below.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 256> chunk{};
  while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), got);
  // The pipe has been read to its end by now; closing it earlier could cut exiftool off while it
  // still writes. The result is the exit status of the shell, which is not zero when exiftool is
  // absent or reports an error.
  ASSERT_EQ(::pclose(pipe), 0) << "exiftool is needed (libimage-exiftool-perl): " << output;
  EXPECT_EQ(output, expected);
}

// Files that another writer made: ImageMagick makes the images and exiftool writes their
// EXIF data (both are Debian packages of the project's dependency list).
TEST(ExifContainers, ReadsFilesWrittenByOtherTools) {
  TempFolder folder;
  for (const char* extension : {"jpg", "png", "webp", "tif", "heic"}) {
    const std::string path = folder.path() + "/made." + extension;
    // ModifyDate, the DateTime of IFD0, gets another year on purpose: a reader that took it in
    // place of DateTimeOriginal would give a time in 2000 and fail.
    const std::string command = "convert -size 16x8 xc:red '" + path + "' && exiftool -q -q -overwrite_original -n " +
                                "-Orientation=6 -DateTimeOriginal='2021:06:05 14:03:09' " +
                                "-ModifyDate='2000:01:01 00:00:00' '" + path + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << "ImageMagick and exiftool are needed: " << command;
    EXPECT_EQ(exif::orientation(path), 6) << extension;
    EXPECT_EQ(exif::capture_time(path), typical_time) << extension;
  }
}

// Camera files that nobody here wrote, taken from two Debian packages at test time and
// kept in a cache under the temporary folder. A failed download fails the test.
std::string real_files_folder() {
  // The script makes the ready file as its last step, and set -e stops it at the first command
  // that fails, so a later run skips the download only after one that went through to its end. A
  // change to the set of files kept here needs a new folder name, because an existing ready file
  // ends the script at once.
  const std::string cache = platform::temp_folder() + "/quillmar-test-data/exif-v1";
  const std::string script =
      "set -e; cache='" + cache + "'; [ -e \"$cache/ready\" ] && exit 0; mkdir -p \"$cache\"; "
      "work=$(mktemp -d \"$cache.XXXXXX\"); cd \"$work\"; "
      "apt-get download -q golang-github-rwcarlsen-goexif-dev rawtran-doc >/dev/null 2>&1; "
      "for deb in *.deb; do dpkg-deb -x \"$deb\" tree; done; "
      "cp -r tree/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/samples \"$cache/samples\"; "
      "cp -r tree/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/corrupt \"$cache/corrupt\"; "
      "cp tree/usr/share/doc/rawtran/IMG_5952.CR2 \"$cache/\"; "
      "cd /; rm -rf \"$work\"; touch \"$cache/ready\"";
  // An empty path is the sign of failure, and the caller asserts on it before it builds any file
  // name.
  if (std::system(script.c_str()) != 0) return {};
  return cache;
}

// Uses timegm, not mktime, so the result does not depend on the time zone of the machine. std::tm
// counts years from 1900 and months from 0: November 2012 is stored as 112 and 10.
std::int64_t utc_seconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return ::timegm(&t);
}

TEST(ExifRealFiles, CameraFilesGiveTheirOrientationAndCaptureTime) {
  const std::string folder = real_files_folder();
  ASSERT_FALSE(folder.empty()) << "cannot fetch golang-github-rwcarlsen-goexif-dev and rawtran-doc with apt-get download";

  // The number in each file name is also its orientation, 1 to 8. The first file was taken at
  // second 2, the other seven at second 32.
  for (int n = 1; n <= 8; ++n) {
    const std::string path = folder + "/samples/f" + std::to_string(n) + "-exif.jpg";
    EXPECT_EQ(exif::orientation(path), n) << path;
    EXPECT_EQ(exif::capture_time(path), utc_seconds(2012, 11, 4, 5, 42, n == 1 ? 2 : 32)) << path;
  }

  // The TIFF-based RAW: IFD0's Orientation, the Exif directory's DateTimeOriginal.
  EXPECT_EQ(exif::orientation(folder + "/IMG_5952.CR2"), 1);
  EXPECT_EQ(exif::capture_time(folder + "/IMG_5952.CR2"), utc_seconds(2009, 7, 21, 13, 3, 20));

  // Samples named "YYYY-MM-DD-hh-mm-ss-sep-..." after their DateTimeOriginal.
  int named = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/samples")) {
    const std::string name = entry.path().filename().string();
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The form YYYY-MM-DD-hh-mm-ss is 19 characters long, so the separator must start at index 19.
    // Names such as f1-exif.jpg fail this test and are passed over.
    if (name.find("-sep-") != 19 ||
        std::sscanf(name.c_str(), "%4d-%2d-%2d-%2d-%2d-%2d", &year, &month, &day, &hour, &minute, &second) != 6)
      continue;
    ++named;
    EXPECT_EQ(exif::capture_time(entry.path().string()), utc_seconds(year, month, day, hour, minute, second)) << name;
  }
  // Without a lower bound, the loop would also pass if the folder held no file with such a name
  // and nothing had been compared.
  EXPECT_GT(named, 30);

  // Damaged on purpose: a directory chain that loops, a huge count, a count of 2^32 - 1.
  for (const char* name : {"infinite_loop_exif.jpg", "huge_tag_exif.jpg", "max_uint32_exif.jpg"}) {
    EXPECT_FALSE(exif::read_exif(folder + "/corrupt/" + name)) << name;
  }
}

// The block holds more than 50,000 bytes, so its directories and values cannot all arrive with the
// first read.
TEST(ExifContainers, ReadsBlocksLargerThanTheReadBuffer) {
  TempFolder folder;
  TiffContent fixture;
  fixture.ifd0 = {numbers_entry(tag::orientation, type::short_, {8})};
  fixture.exif = {raw_entry(37500, type::undefined, std::string(30000, 'n')),
               ascii_entry(tag::date_time_original, "2021:06:05 14:03:09")};
  // 20,000 bytes of padding and 30,000 of notes must stay, with the directories and the Exif
  // prefix, below the 65,535 that a JPEG segment's 16-bit length can state. Raising either number
  // much would make the JPEG half of the test impossible.
  fixture.padding_before_values = 20000;
  const Bytes block = tiff(fixture);
  Bytes big_jpeg = jpeg_soi();
  // This segment pushes the Exif segment more than 65,000 bytes into the file. Its filler has no
  // FF, so nothing in it resembles a marker.
  append(big_jpeg, jpeg_segment(0xE2, Bytes(65000, std::byte{0xAB})));
  append(big_jpeg, jpeg_exif_segment(block));
  append(big_jpeg, jpeg_eoi());
  for (const auto& [name, bytes] : {std::pair{"tiff", block}, std::pair{"jpeg", big_jpeg}}) {
    const std::string path = folder.write(name, bytes);
    EXPECT_EQ(exif::orientation(path), 8) << name;
    EXPECT_EQ(exif::capture_time(path), typical_time) << name;
  }
}

// Three answers go together for a file that gives no data: read_exif is empty, the orientation is
// 1 and there is no capture time.
TEST(ExifContainers, UnreadableOrUnknownFilesGiveTheDefaults) {
  TempFolder folder;
  Bytes not_tiff = typical_tiff();
  not_tiff[2] = std::byte{0x2B};  // "II" then anything but 2A 00, as some RAW formats begin
  HeifOptions no_brand;
  // One list lacks both accepted brands, while the other case has mif1 as its major brand but not
  // among the compatible ones. Both must fail, which shows that only the compatible list counts.
  no_brand.compatible_brands = {"heic", "heix"};
  HeifOptions major_only;
  major_only.major_brand = "mif1";
  major_only.compatible_brands = {"heic"};
  const std::pair<const char*, Bytes> cases[] = {
      {"empty", {}},
      {"one byte", {std::byte{0xFF}}},
      {"II without 42", not_tiff},
      {"bigtiff", [] {
         Bytes b = typical_tiff();
         b[2] = std::byte{43};
         return b;
       }()},
      {"heif without mif1 or msf1", heif(typical_tiff(), no_brand)},
      {"heif with mif1 only as major brand", heif(typical_tiff(), major_only)},
      {"the TIFF block alone behind text", [] {
         Bytes b = bytes_of("text");
         append(b, typical_tiff());
         return b;
       }()},
  };
  for (const auto& [name, bytes] : cases) {
    const std::string path = folder.write("file", bytes);
    EXPECT_FALSE(exif::read_exif(path)) << name;
    EXPECT_EQ(exif::orientation(path), 1) << name;
    EXPECT_FALSE(exif::capture_time(path)) << name;
  }
  EXPECT_FALSE(exif::read_exif(folder.path() + "/missing.jpg"));
  EXPECT_EQ(exif::orientation(folder.path() + "/missing.jpg"), 1);
  // The path of the folder itself: a directory is treated like an unreadable file.
  EXPECT_FALSE(exif::capture_time(folder.path()));
}

// Each case pairs the file's bytes with whether a capture time is expected. The blocks used all
// carry one unless damaged, so a missing time means that the scan stopped early or the first Exif
// block was rejected.
TEST(ExifContainers, JpegScanStopsAtTheFirstExifSegmentOrTheImageEnd) {
  const Bytes block = typical_tiff();
  Bytes damaged_block = block;
  damaged_block.resize(block.size() - 1);
  // Adds only the start of the image. Each case places its own end marker, since where that marker
  // stands, or that it is missing, is part of what is tested.
  auto jpeg_of = [](std::initializer_list<Bytes> parts) {
    Bytes out = jpeg_soi();
    for (const Bytes& part : parts) append(out, part);
    return out;
  };
  // Five bytes are one short of the six-byte prefix "Exif\0\0", so this APP1 is no Exif segment
  // and the scan has to go on to the next. The explicit length keeps the NUL in the view.
  Bytes five_bytes = jpeg_segment(0xE1, bytes_of(std::string_view("Exif\0", 5)));
  // A segment's length includes its own two bytes, so 2 is the smallest valid value. With 1 there
  // is no position to go on from, and the scan ends although a good block follows.
  Bytes bad_length = {std::byte{0xFF}, std::byte{0xE5}, std::byte{0x00}, std::byte{0x01}};
  const std::pair<const char*, std::pair<Bytes, bool>> cases[] = {
      {"XMP APP1 before the Exif APP1",
       {jpeg_of({jpeg_segment(0xE1, bytes_of("http://ns.adobe.com/xap/1.0/")), jpeg_exif_segment(block), jpeg_eoi()}),
        true}},
      {"short APP1 is skipped", {jpeg_of({five_bytes, jpeg_exif_segment(block), jpeg_eoi()}), true}},
      {"Exif after a scan and fill bytes",
       {jpeg_of({jpeg_scan(), Bytes{std::byte{0xFF}, std::byte{0xFF}}, jpeg_exif_segment(block), jpeg_eoi()}), true}},
      {"end of image before Exif", {jpeg_of({jpeg_eoi(), jpeg_exif_segment(block)}), false}},
      {"second start of image before Exif", {jpeg_of({jpeg_soi(), jpeg_exif_segment(block), jpeg_eoi()}), false}},
      {"segment length below 2", {jpeg_of({bad_length, jpeg_exif_segment(block)}), false}},
      {"file ends inside the Exif segment",
       {[&] {
          // No end marker follows the block here, so the byte removed belongs to the Exif segment,
          // whose stated length then reaches one byte past the file.
          Bytes b = jpeg_of({jpeg_exif_segment(block)});
          b.pop_back();
          return b;
        }(),
        false}},
      {"a damaged Exif block hides a later good one",
       {jpeg_of({jpeg_exif_segment(damaged_block), jpeg_exif_segment(block), jpeg_eoi()}), false}},
  };
  for (const auto& [name, c] : cases) EXPECT_EQ(time_of(c.first).has_value(), c.second) << name;
}

// Image data as an encoder writes it: random bytes, every FF followed by 00.
Bytes image_data(std::size_t length, std::mt19937& random) {
  Bytes out;
  // When the byte that reaches the length is FF, its 00 still follows, so the result can be one
  // byte longer than asked and does not end in a bare FF.
  out.reserve(length + 1);
  while (out.size() < length) {
    out.push_back(static_cast<std::byte>(random() & 0xFF));
    if (out.back() == std::byte{0xFF}) out.push_back(std::byte{0});
  }
  return out;
}

// The scan reads a long file in pieces and tests runs of bytes at once: what follows
// the image data is met wherever it falls, at a piece's or a run's end or across it.
TEST(ExifContainers, JpegScanMeetsWhatFollowsLongImageDataAnywhere) {
  TempFolder folder;
  std::mt19937 random(47);
  // Must be longer than the last place tested, 782,339, because the file for each place is filled
  // from the start of this data.
  const Bytes data = image_data(800'000, random);
  const Bytes exif = jpeg_exif_segment(typical_tiff());
  // Takes its argument by value, so the segment is added to a copy and each case owns its bytes.
  const auto then_exif = [&](Bytes first) {
    append(first, exif);
    return first;
  };
  const auto ff = std::byte{0xFF};
  // after_data starts exactly at the place under test, and found says whether the Exif block must
  // be reached. With ends_file set, nothing is written behind it.
  const struct {
    const char* name;
    Bytes after_data;
    bool found;
    bool ends_file = false;
  } cases[] = {
      {"the Exif segment", exif, true},
      {"fill bytes, then the Exif segment", then_exif({ff, ff, ff}), true},
      {"a restart marker, then the Exif segment", then_exif({ff, std::byte{0xD3}}), true},
      {"a table and a second scan, then the Exif segment",
       then_exif([] {
         Bytes b = jpeg_segment(0xC4, Bytes(300, std::byte{0x21}));
         append(b, jpeg_scan());
         return b;
       }()),
       true},
      {"a 64 KB segment of FF bytes, then the Exif segment", then_exif(jpeg_segment(0xE2, Bytes(65'000, ff))), true},
      {"the end of the image, then the Exif segment", then_exif(jpeg_eoi()), false},
      {"a second start of image, then the Exif segment", then_exif(jpeg_soi()), false},
      {"a lone FF at the end of the file", {ff}, false, true},
  };
  // The first piece is the 4 KiB of the recognition; the next ones double up to 256 KiB.
  std::vector<std::size_t> places;
  // The sums of the piece sizes: 4,096, then 8,192 more gives 12,288. Adding 16, 32, 64 and 128
  // KiB leads to 258,048, and two pieces of 256 KiB to 520,192 and 782,336. If the reader's piece
  // sizes change, these numbers must be worked out again, or the test still passes without
  // touching a boundary.
  for (const std::size_t piece_end : {4'096, 12'288, 258'048, 520'192, 782'336}) {
    // Three bytes to either side let a boundary fall before, inside and behind the marker and the
    // length that follow the data.
    for (std::size_t place = piece_end - 3; place <= piece_end + 3; ++place) places.push_back(place);
  }
  // These places lie well inside a piece, the first three between 4,096 and 12,288 and the last
  // between 258,048 and 520,192, so here only the runs within a piece matter.
  for (const std::size_t place : {6'400, 6'401, 6'463, 300'000}) places.push_back(place);
  for (const auto& c : cases) {
    for (const std::size_t place : places) {
      Bytes file = jpeg_soi();
      append(file, jpeg_scan());
      // The place is an offset in the whole file, so the bytes already written are taken off the
      // amount of data to add.
      file.insert(file.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(place - file.size()));
      // The cut can fall between an FF and its 00. The FF left over would then join the marker
      // behind it as a fill byte and turn the case into another one.
      if (file.back() == ff) file.back() = std::byte{0x11};  // no FF without its 00
      append(file, c.after_data);
      // The lone FF has to be the very last byte, as any byte after it would complete a marker or
      // a stuffed FF. The other files go on with more image data and an end marker.
      if (!c.ends_file) {
        file.insert(file.end(), data.begin(), data.begin() + 1'000);
        append(file, jpeg_eoi());
      }
      SCOPED_TRACE(testing::Message() << c.name << " at " << place);
      // The same bytes are read in pieces from a file and then at once from memory, and both ways
      // must agree with the case.
      EXPECT_EQ(exif::read_exif(folder.write("scan.jpg", file)).has_value(), c.found);
      EXPECT_EQ(parse(file).has_value(), c.found);
    }
  }
}

TEST(ExifContainers, DamagedChunksAndItemsGiveNothing) {
  const Bytes block = typical_tiff();
  Bytes png_after_end = png(block);
  // A PNG signature has 8 bytes and the IHDR chunk 25: length 4, type 4, data 13 and checksum 4.
  png_after_end.resize(8 + 25);  // the signature and IHDR
  append(png_after_end, png_chunk("IEND", {}));
  append(png_after_end, png_chunk("eXIf", block));

  Bytes png_too_long = png(block);
  // The eXIf chunk follows IHDR directly in this fixture, so its length field is at offset 33. The
  // new length of 65,536 reaches far past the end of the file.
  patch_big(png_too_long, 8 + 25, 0x10000, 4);  // the eXIf chunk's length

  Bytes webp_past_riff = webp(block, true);
  // The EXIF chunk comes last, and its data is the six-byte prefix plus the block, so its length
  // field sits four bytes before that data. For the 108-byte block the true length 114 becomes
  // 208.
  patch_little(webp_past_riff, webp_past_riff.size() - (block.size() + 6) - 4, block.size() + 100, 4);

  Bytes heif_truncated = heif(block);
  heif_truncated.pop_back();

  Bytes heif_bad_offset = heif(block);
  const auto exif_at = std::search(heif_bad_offset.begin(), heif_bad_offset.end(), block.begin(), block.begin() + 4);
  // The item begins with a four-byte header offset, followed by the six-byte Exif prefix and then
  // the TIFF header found above. Going back 10 bytes from that header therefore reaches the offset
  // field.
  patch_big(heif_bad_offset, static_cast<std::size_t>(exif_at - heif_bad_offset.begin()) - 10, 0xFFFFFF00, 4);

  const std::pair<const char*, Bytes> cases[] = {
      {"png eXIf after IEND", png_after_end},
      {"png eXIf longer than the file", png_too_long},
      {"webp EXIF chunk past the RIFF end", webp_past_riff},
      {"heif item past the end of the file", heif_truncated},
      {"heif TIFF header offset past the item", heif_bad_offset},
  };
  for (const auto& [name, bytes] : cases) EXPECT_FALSE(parse(bytes)) << name;
}

// ---- Strictness: a damaged block gives nothing, not part of its fields --------------

// typical_tiff(), little-endian: IFD0 at 8 (Orientation at 10, DateTime at 22, the Exif
// pointer at 34, link at 46), the Exif IFD at 50 (DateTimeOriginal at 52), values from 68.
TEST(ExifStrictness, DamageAnywhereRejectsTheWholeBlock) {
  // Writes value in size bytes, little-endian, at offset at of the bare block.
  struct Patch {
    const char* name;
    std::size_t at;
    std::uint32_t value;
    int size;
  };
  // An IFD entry has 12 bytes: tag at +0, type at +2, count at +4, value or offset at +8. Moving
  // DateTime's 20 bytes to offset 100 makes them end at 120, past the block's 108. An IFD1 at 107
  // leaves one byte for a two-byte entry count. The links back to offset 8 stay inside the block
  // and are rejected as loops.
  const Patch patches[] = {
      {"IFD0 past the end", 4, 5000, 4},
      {"IFD0 entry count past the end", 8, 1000, 2},
      {"DateTime value past the end", 22 + 8, 100, 4},
      {"DateTimeOriginal with a huge count", 52 + 4, 0xFFFFFFFF, 4},
      {"Exif pointer of type SHORT", 34 + 2, 3, 2},
      {"Exif pointer with two values", 34 + 4, 2, 4},
      {"Exif IFD past the end", 34 + 8, 0xFFFFFFF0, 4},
      {"IFD0 links to itself", 46, 8, 4},
      {"Exif pointer back to IFD0", 34 + 8, 8, 4},
      {"IFD1 past the end", 46, 107, 4},
  };
  for (const Patch& p : patches) {
    Bytes block = typical_tiff();
    // The offsets of the patches hold only for this layout. If the fixture changes size, the test
    // stops here instead of patching unrelated bytes.
    ASSERT_EQ(block.size(), 108u);
    patch_little(block, p.at, p.value, p.size);
    EXPECT_FALSE(parse(block)) << p.name;
    EXPECT_FALSE(parse(jpeg(block))) << p.name << " in a JPEG";
  }

  // The Exif pointer 0 stands for no Exif directory, not for damage.
  Bytes no_exif = typical_tiff();
  patch_little(no_exif, 34 + 8, 0, 4);
  EXPECT_EQ(orientation_of(no_exif), 6);
  // With the Exif directory gone, the time comes from IFD0's DateTime, 2000:01:01 00:00:00.
  EXPECT_EQ(time_of(no_exif), 946684800);
}

TEST(ExifStrictness, InteroperabilityPointerBackToItsParentIsALoop) {
  TiffContent fixture;
  fixture.ifd0 = {numbers_entry(tag::orientation, type::short_, {6})};
  fixture.exif = {ascii_entry(tag::date_time_original, "2021:06:05 14:03:09"),
               numbers_entry(tag::interop_pointer, type::long_, {0})};
  TiffLayout layout;
  Bytes block = tiff(fixture, &layout);
  // Shows first that the block is good while the pointer is 0, so the rejection below can only
  // come from the patch.
  EXPECT_EQ(orientation_of(block), 6);
  // From the start of the Exif directory, 2 skips the entry count, 12 the DateTimeOriginal entry
  // and 8 leads to the value of the pointer entry. An entry put before the pointer in the fixture
  // would shift this position.
  patch_little(block, layout.exif + 2 + 12 + 8, static_cast<std::uint32_t>(layout.exif), 4);
  EXPECT_FALSE(parse(block));
}

// The block ends with the last byte of a value, so even a cut of one byte takes away something
// that a directory refers to.
TEST(ExifStrictness, EveryTruncationOfTheBlockIsRejected) {
  for (const bool big_endian : {false, true}) {
    const Bytes block = typical_tiff(big_endian);
    for (std::size_t length = 0; length < block.size(); ++length) {
      const Bytes cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(length));
      EXPECT_FALSE(parse(cut)) << length;
      // The container is built around the cut block and its own lengths fit, so the rejection has
      // to come from the block's content.
      EXPECT_FALSE(parse(jpeg(cut))) << length;
      EXPECT_FALSE(parse(heif(cut))) << length;
    }
  }
}

// ---- Robustness: arbitrary bytes never crash (run under AddressSanitizer) -----------

Bytes mutate(const Bytes& original, std::mt19937& random) {
  Bytes bytes = original;
  // Both ends are included: pick(3) gives 0 to 3. An index therefore needs size - 1 as its bound,
  // which would wrap round for an empty vector and is why the callers check the size first.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n)(random); };
  switch (pick(3)) {
    case 0:  // flip a few bytes
      for (std::size_t i = pick(3) + 1; i > 0 && !bytes.empty(); --i)
        bytes[pick(bytes.size() - 1)] = static_cast<std::byte>(pick(255));
      break;
    case 1:  // cut
      // The new size can be anything from 0 to the full size, so now and then the file stays
      // whole.
      bytes.resize(pick(bytes.size()));
      break;
    case 2:  // overwrite a 32-bit field with an extreme value
      if (bytes.size() >= 4) {
        // The values aim at sums that wrap: 0xFFFFFFF8 plus 8 is 0 in 32 bits. They are written
        // little-endian in big-endian files too, where 0x10000 reads as 256.
        const std::uint32_t extremes[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0xFFFFFFF8, 8, 0x10000};
        patch_little(bytes, pick(bytes.size() - 4), extremes[pick(std::size(extremes) - 1)], 4);
      }
      break;
    default:  // random bytes behind the container's magic
      // The first 16 bytes stay, so the file can still be recognised, and up to 400 random bytes
      // take the place of the rest.
      bytes.resize(std::min<std::size_t>(bytes.size(), 16));
      for (std::size_t i = pick(400); i > 0; --i) bytes.push_back(static_cast<std::byte>(pick(255)));
      break;
  }
  return bytes;
}

TEST(ExifRobustness, MutatedFilesNeverCrash) {
  // A fixed seed repeats the same mutations on each run with the same standard library, so a crash
  // can be reproduced.
  std::mt19937 random(20240607);
  std::size_t accepted = 0;
  for (const ContainerCase& c : readable_containers()) {
    for (int i = 0; i < 4000; ++i) {
      const Bytes bytes = mutate(c.file, random);
      if (const auto data = parse(bytes)) {
        ++accepted;
        // The results are dropped on purpose; the calls only make the field lookups run on
        // whatever data the parser accepted.
        exif::orientation(*data);
        exif::capture_time(*data);
      }
    }
  }
  // Some mutations leave the block intact; had none been accepted, the mutations
  // would never have reached the parser's deeper paths.
  EXPECT_GT(accepted, 0u);
}

TEST(ExifRobustness, FileAndMemoryReadsAgreeOnMutatedFiles) {
  TempFolder folder;
  std::mt19937 random(7);
  for (const ContainerCase& c : readable_containers()) {
    for (int i = 0; i < 15; ++i) {
      const Bytes bytes = mutate(c.file, random);
      const std::string path = folder.write("mutated", bytes);
      // Equality covers failure as well: if one way of reading rejects the bytes, the other must
      // do so too, and accepted data must match in every field.
      EXPECT_EQ(exif::read_exif(path), parse(bytes)) << c.name << " mutation " << i;
    }
  }
}

}  // namespace
