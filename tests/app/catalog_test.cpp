/*
 * Runs the catalog's folder scan against real temporary directories, and its path and selection
 * helpers on plain strings. Scan tests create files by name, call `scan_folder` and reduce the
 * photos to bare file names, so grouping and order compare as nested lists. Error tests use paths
 * that cannot be listed, or faults injected into the platform layer, and compare the whole
 * message. The helper tests build photos in memory and touch no disk.
 */
#include "app/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "platform/fault.h"
#include "support/temp_folder.h"

namespace {

using testing_support::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each photo as its file names, for readable expectations.
std::vector<std::vector<std::string>> names_of(const std::vector<catalog::Photo>& photos) {
  std::vector<std::vector<std::string>> result;
  for (const auto& photo : photos) {
    std::vector<std::string> names;
    // Dropping the temporary folder's path lets expectations be literal names; the bytes of a name
    // stay as they are.
    for (const auto& file : photo.files) names.push_back(std::filesystem::path(file).filename().string());
    result.push_back(names);
  }
  return result;
}

// The folder lives only during this call, so names are returned, not paths. A failed scan is
// recorded as a test failure and yields an empty list, so the error is never dereferenced and a
// case expecting no photos still fails.
std::vector<std::vector<std::string>> scan_names(const std::vector<std::string>& files) {
  TempFolder folder;
  for (const auto& name : files) folder.write(name);
  auto photos = catalog::scan_folder(folder.path());
  EXPECT_TRUE(photos.has_value()) << photos.error();
  return photos ? names_of(*photos) : std::vector<std::vector<std::string>>{};
}

using Groups = std::vector<std::vector<std::string>>;

// `files` is the order of creation, while `expected` fixes both the order of photos and the order
// of files inside each photo. `what` appears only when a case fails.
struct GroupingCase {
  const char* what;
  std::vector<std::string> files;
  Groups expected;
};

class Grouping : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(Grouping, GroupsAndOrdersTheFolder) {
  EXPECT_EQ(scan_names(GetParam().files), GetParam().expected) << GetParam().what;
}

// Names are UTF-8 bytes. É (C3 89) lower-cases to é (C3 A9), so those two files group, but ß is
// not folded to ss, so STRASSE and straße stay two photos. The literal is split after \x9F because
// the following e would otherwise be read as another hex digit. Sorting uses the original names:
// A.JPEG precedes a.CR2 since A is 0x41 and a is 0x61. In the code point case U+FF21 comes before
// U+1F600; UTF-16 would reverse them, as the surrogate D83D is below FF21.
INSTANTIATE_TEST_SUITE_P(
    Scan, Grouping,
    ::testing::Values(
        GroupingCase{"raw with its jpeg; png alone", {"IMG_1.CR2", "IMG_1.JPG", "IMG_1.png"},
                     {{"IMG_1.CR2", "IMG_1.JPG"}, {"IMG_1.png"}}},
        GroupingCase{"several raws and jpegs of one stem", {"a.CR2", "a.NEF", "a.jpg", "A.JPEG"},
                     {{"A.JPEG", "a.CR2", "a.NEF", "a.jpg"}}},
        GroupingCase{"jpegs without raw stay apart", {"b.jpg", "b.jpeg", "d.dng"},
                     {{"b.jpeg"}, {"b.jpg"}, {"d.dng"}}},
        GroupingCase{"stem is everything before the last dot", {"e.b.cr2", "e.b.jpg", "e.cr2"},
                     {{"e.b.cr2", "e.b.jpg"}, {"e.cr2"}}},
        GroupingCase{"unicode lower-casing, not case folding",
                     {"\xC3\x89.cr2", "\xC3\xA9.jpg", "STRASSE.cr2", "stra\xC3\x9F" "e.jpg"},
                     {{"STRASSE.cr2"}, {"stra\xC3\x9F" "e.jpg"}, {"\xC3\x89.cr2", "\xC3\xA9.jpg"}}},
        GroupingCase{"a final capital sigma lower-cases to the final form",
                     {"\xCE\xA3\xCE\xA3.cr2", "\xCF\x83\xCF\x82.jpg", "\xCF\x83\xCF\x83.jpg"},
                     {{"\xCE\xA3\xCE\xA3.cr2", "\xCF\x83\xCF\x82.jpg"}, {"\xCF\x83\xCF\x83.jpg"}}},
        GroupingCase{"unsupported names are no photos",
                     {"notes.txt", "README", ".jpg", "x.jpg.", "y.jpe", "z.jpg"}, {{"z.jpg"}}},
        GroupingCase{"file-name order: no numbers, no case folding",
                     {"IMG_9.jpg", "IMG_10.jpg", "apple.jpg", "a_1.jpg", "a.jpg", "Zebra.jpg"},
                     {{"IMG_10.jpg"}, {"IMG_9.jpg"}, {"Zebra.jpg"}, {"a.jpg"}, {"a_1.jpg"}, {"apple.jpg"}}},
        GroupingCase{"code point order, not UTF-16 order",
                     {"x\xF0\x9F\x98\x80.jpg", "x\xEF\xBC\xA1.jpg"},
                     {{"x\xEF\xBC\xA1.jpg"}, {"x\xF0\x9F\x98\x80.jpg"}}},
        GroupingCase{"every other photo kind", {"p.gif", "p.bmp", "p.tif", "p.tiff", "p.webp", "p.heic", "p.heif", "p.avif"},
                     {{"p.avif"}, {"p.bmp"}, {"p.gif"}, {"p.heic"}, {"p.heif"}, {"p.tif"}, {"p.tiff"}, {"p.webp"}}}));

TEST(ScanFolder, SkipsFoldersAndLinksButKeepsHiddenFiles) {
  TempFolder folder;
  // A directory with a photo extension must be skipped by its type, as its name alone would pass.
  std::filesystem::create_directory(folder / "f.jpg");
  std::filesystem::create_directory(folder / "keep");
  std::filesystem::create_directory(folder / "rejected");
  folder.write("target.png");
  // Both links have photo names, one with a real target and one without. Neither is listed, while
  // target.png still appears once under its own name.
  std::filesystem::create_symlink(folder / "target.png", folder / "g.jpg");
  std::filesystem::create_symlink(folder / "missing.png", folder / "dangling.jpg");
  folder.write(".h.jpg");
  // A photo one level down shows that the scan does not descend into subfolders.
  folder.write("keep/inside.jpg");

  auto photos = catalog::scan_folder(folder.path());
  ASSERT_TRUE(photos.has_value()) << photos.error();
  EXPECT_EQ(names_of(*photos), (Groups{{".h.jpg"}, {"target.png"}}));
}

TEST(ScanFolder, FillsOnlyWhatTheListingGives) {
  TempFolder folder;
  // Written in reverse order, so finding a.jpg first comes from sorting, not from creation order.
  folder.write("b.jpg");
  folder.write("a.jpg");
  auto photos = catalog::scan_folder(folder.path());
  ASSERT_TRUE(photos.has_value());
  ASSERT_EQ(photos->size(), 2u);
  for (std::size_t i = 0; i < photos->size(); ++i) {
    // The id equals the position in the sorted list. Capture time stays unset and the aspect stays
    // at 1.5 after a scan.
    EXPECT_EQ((*photos)[i].id, i);
    EXPECT_FALSE((*photos)[i].capture_time.has_value());
    EXPECT_FLOAT_EQ((*photos)[i].aspect, 1.5f);
  }
  EXPECT_EQ((*photos)[0].files.front(), folder / "a.jpg");
}

TEST(ScanFolder, KeepsTheExactBytesOfInvalidNames) {
  TempFolder folder;
  // FF and FE are invalid in UTF-8 and both read as U+FFFD, so after lower-casing the stems are
  // equal and the raw groups with the jpeg. The stored paths must keep the original bytes, or the
  // files could no longer be opened.
  const std::string raw_name = "bad\xFF.CR2";
  const std::string jpeg_name = "BAD\xFE.jpg";  // both stems read as "bad\uFFFD"
  folder.write(raw_name);
  folder.write(jpeg_name);
  auto photos = catalog::scan_folder(folder.path());
  ASSERT_TRUE(photos.has_value());
  EXPECT_EQ(names_of(*photos), (Groups{{jpeg_name, raw_name}}));
}

TEST(ScanFolder, EmptyFolderAndUnsupportedFilesGiveNoPhotos) {
  TempFolder empty;
  // An empty folder is a success with an empty list, not an error.
  auto none = catalog::scan_folder(empty.path());
  ASSERT_TRUE(none.has_value());
  EXPECT_THAT(*none, IsEmpty());
  EXPECT_THAT(scan_names({"a.txt", "b.doc"}), IsEmpty());
}

TEST(ScanFolder, AcceptsAFolderPathWithTrailingSeparator) {
  TempFolder folder;
  folder.write("a.jpg");
  // The paths must come out without a doubled separator, because they are compared as strings.
  auto photos = catalog::scan_folder(folder.path() + "/");
  ASSERT_TRUE(photos.has_value());
  EXPECT_EQ(photos->front().files.front(), folder / "a.jpg");
}

TEST(ScanFolder, MissingFolderOrFileNamesTheFolder) {
  TempFolder folder;
  const std::string missing = folder / "missing";
  auto result = catalog::scan_folder(missing);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Cannot open " + missing + ": No such file or directory (os error 2)");

  // A regular file exists but cannot be listed as a folder, so the system error is 20 instead of
  // 2.
  const std::string file = folder.write("a.jpg");
  auto not_folder = catalog::scan_folder(file);
  ASSERT_FALSE(not_folder.has_value());
  EXPECT_EQ(not_folder.error(), "Cannot open " + file + ": Not a directory (os error 20)");
}

TEST(ScanFolder, ShowsInvalidFolderNamesWithReplacementCharacters) {
  // The byte FF in the path becomes EF BF BD in the message, which keeps the text valid UTF-8.
  auto result = catalog::scan_folder("/nonexistent-\xFF");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Cannot open /nonexistent-\xEF\xBF\xBD: No such file or directory (os error 2)");
}

TEST(ScanFolder, UnreadableFolderAndLaterEntryErrors) {
  TempFolder folder;
  folder.write("a.jpg");
  {
    // Each fault object has its own block, so the open fault is gone before the read fault is set
    // up and the second scan gets past opening the folder.
    platform::fault::ScopedFault denied(platform::fault::Operation::open, 1, EACCES);
    auto result = catalog::scan_folder(folder.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Cannot open " + folder.path() + ": Permission denied (os error 13)");
  }
  {
    // An error at a later entry is its own text alone, and nothing gathered is returned.
    platform::fault::ScopedFault broken(platform::fault::Operation::read, 1, EIO);
    auto result = catalog::scan_folder(folder.path());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Input/output error (os error 5)");
  }
}

TEST(LowerExtension, ReadsTheLastDotOfTheFileName) {
  // A trailing slash is ignored, and a dot that starts or ends the name gives no extension. The
  // lone capital sigma becomes the ordinary small form (CF 83), not the final one, as no letter
  // precedes it within the extension.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/x/Photo.JPG", "jpg"},     {"/x/archive.tar.GZ", "gz"}, {"/x/photo.jpg/", "jpg"},
      {"/x/.jpg", ""},             {"/x/name.", ""},            {"/x/noext", ""},
      {"/", ""},                   {"/x/..", ""},               {"/x/a.\xCE\xA3", "\xCF\x83"},
      {"/x/a.J\xFFG", "j\xEF\xBF\xBDg"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(catalog::lower_extension(path), expected) << path;
}

TEST(IsRawExtension, KnowsTheEighteenKinds) {
  // The mixed case is deliberate: NEF and CR3 must match as well as cr2. The function takes a
  // path, so a bare cr2 without a dot is no match, and in a.cr2.jpg only the last extension
  // counts.
  for (const char* extension : {"raw", "NEF", "nrw", "cr2", "CR3", "arw", "sr2", "srf", "dng", "orf", "rw2", "raf",
                                "pef", "srw", "3fr", "iiq", "rwl", "x3f"})
    EXPECT_TRUE(catalog::is_raw_extension(std::string("/p/a.") + extension)) << extension;
  for (const char* path : {"/p/a.jpg", "/p/a.tif", "/p/cr2", "/p/a.cr2.jpg"})
    EXPECT_FALSE(catalog::is_raw_extension(path)) << path;
}

// Fills in the file list alone, in the given order, which is what the selection tests below depend
// on.
catalog::Photo photo_of(std::vector<std::string> files) {
  catalog::Photo photo;
  photo.files = std::move(files);
  return photo;
}

TEST(RepresentativeFile, PrefersJpegUnlessRawIsAsked) {
  // Two jpegs and two raws: the first of the wanted kind in list order wins. The flag is a
  // preference, not a filter, so a lone png is returned even when raw is asked, and raws without a
  // jpeg fall back to the first raw.
  const auto group = photo_of({"/p/A.JPEG", "/p/a.CR2", "/p/a.NEF", "/p/a.jpg"});
  EXPECT_EQ(catalog::representative_file(group, false), "/p/A.JPEG");
  EXPECT_EQ(catalog::representative_file(group, true), "/p/a.CR2");
  const auto single = photo_of({"/p/p.png"});
  EXPECT_EQ(catalog::representative_file(single, true), "/p/p.png");
  const auto raws = photo_of({"/p/r.CR2", "/p/r.DNG"});
  EXPECT_EQ(catalog::representative_file(raws, false), "/p/r.CR2");
  EXPECT_EQ(catalog::representative_file(raws, true), "/p/r.CR2");
}

TEST(ResumeIndex, FindsThePhotoOrClampsTheIndex) {
  std::vector<catalog::Photo> photos;
  for (int i = 0; i < 10; ++i) photos.push_back(photo_of({"/photos/" + std::to_string(i) + ".cr2",
                                                          "/photos/" + std::to_string(i) + ".jpg"}));
  // The saved photo is the second file of its group, so a match must look beyond the first file.
  // The index is 0 here, so the result 3 can only come from the path.
  settings::Resume resume{"/photos", "/photos/3.jpg", 0, 0.0f};
  EXPECT_EQ(catalog::resume_index(resume, "/photos", photos), 3u);
  EXPECT_EQ(catalog::resume_index(resume, "/photos/", photos), 3u) << "trailing separator";
  EXPECT_EQ(catalog::resume_index(resume, "/Photos", photos), std::nullopt) << "case counts";
  EXPECT_EQ(catalog::resume_index(resume, "/photos", {}), std::nullopt);

  // With the photo gone the saved index is used, clamped to the last photo: 99 among ten photos
  // gives 9, while 4 stays 4.
  resume.photo = "/photos/gone.jpg";
  resume.index = 99;
  EXPECT_EQ(catalog::resume_index(resume, "/photos", photos), 9u);
  resume.index = 4;
  EXPECT_EQ(catalog::resume_index(resume, "/photos", photos), 4u);
}

}  // namespace
