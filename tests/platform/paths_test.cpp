/*
 * Checks joining, parent lookup and name splitting with literal paths; two of the three tests loop
 * over tables whose failures print the input.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace {

TEST(Paths, JoinAddsOneSeparator) {
  const struct {
    const char* folder;
    const char* name;
    const char* joined;
  } cases[] = {
      {"/photos", "a.jpg", "/photos/a.jpg"},
      {"/photos/", "a.jpg", "/photos/a.jpg"},
      {"/", "a.jpg", "/a.jpg"},
      {"", "a.jpg", "a.jpg"},  // relative to here
  };
  for (const auto& c : cases) EXPECT_EQ(platform::join_path(c.folder, c.name), c.joined) << c.folder;
}

TEST(Paths, ParentFolder) {
  EXPECT_EQ(platform::parent_folder("/photos/a.jpg"), "/photos");
  EXPECT_EQ(platform::parent_folder("/a.jpg"), "/");
  EXPECT_EQ(platform::parent_folder("shoot/a.jpg"), "shoot");
  // A bare name has no parent, which is not the same as the root: "/a.jpg" gives "/".
  EXPECT_EQ(platform::parent_folder("a.jpg"), std::nullopt);
}

// A leading dot starts no extension, so ".hidden" is all stem; a trailing dot gives an empty
// extension, not a missing one.
TEST(Paths, StemsAndExtensions) {
  const struct {
    const char* name;
    const char* stem;
    const char* extension;  // null: none
    const char* stem_of;
  } cases[] = {
      {"IMG_1.CR2", "IMG_1", "CR2", "IMG_1"},
      {"a.b.jpg", "a.b", "jpg", "a.b"},
      {"photo.", "photo", "", "photo"},
      {"README", "README", nullptr, "README"},
      {".hidden", ".hidden", nullptr, ".hidden"},
      {"..", ".", "", ".."},  // the two rules differ only here
  };
  for (const auto& c : cases) {
    const auto parts = platform::split_name(c.name);
    EXPECT_EQ(parts.stem, c.stem) << c.name;
    EXPECT_EQ(parts.extension.has_value(), c.extension != nullptr) << c.name;
    // A mismatch in presence fails above without stopping the loop, so both must be present before
    // either is dereferenced.
    if (c.extension && parts.extension) {
      EXPECT_EQ(*parts.extension, c.extension) << c.name;
    }
    EXPECT_EQ(platform::stem_of(c.name), c.stem_of) << c.name;
  }
}

}  // namespace
