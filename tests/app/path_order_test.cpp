#include "app/path_order.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using catalog::PathGrammar;

struct OrderCase {
  const char* left;
  const char* right;
  int expected;  // -1 left first, 0 equal, 1 right first
};

int sign(std::strong_ordering order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

void check_table(const std::vector<OrderCase>& cases, PathGrammar grammar) {
  for (const auto& c : cases) {
    EXPECT_EQ(sign(catalog::compare_paths(c.left, c.right, grammar)), c.expected) << c.left << " vs " << c.right;
    EXPECT_EQ(sign(catalog::compare_paths(c.right, c.left, grammar)), -c.expected) << c.right << " vs " << c.left;
    EXPECT_EQ(catalog::paths_equal(c.left, c.right, grammar), c.expected == 0) << c.left << " == " << c.right;
  }
}

TEST(PathOrder, WindowsGrammar) {
  check_table(
      {
          // Trailing and doubled separators make no difference; "/" separates too.
          {"C:\\Photos", "C:\\Photos\\", 0},
          {"C:\\Photos\\\\a.jpg", "C:/Photos/a.jpg", 0},
          {"C:\\Photos\\.\\a.jpg", "C:\\Photos\\a.jpg", 0},
          // Case counts in names, not in drive letters.
          {"C:\\Photos", "C:\\photos", -1},
          {"c:\\Photos", "C:\\Photos", 0},
          {"\\\\?\\c:\\x", "\\\\?\\C:\\x", 0},
          // Names by code point: no numeric order, upper before lower case.
          {"C:\\x\\IMG_10.jpg", "C:\\x\\IMG_9.jpg", -1},
          {"C:\\x\\Zebra.jpg", "C:\\x\\a.jpg", -1},
          {"C:\\x\\a.jpg", "C:\\x\\a_1.jpg", -1},
          {"C:\\x\\a_1.jpg", "C:\\x\\apple.jpg", -1},
          {"C:\\x\\\xEF\xBC\xA1", "C:\\x\\\xF0\x9F\x98\x80", -1},
          // A path that runs out first comes first.
          {"C:\\x", "C:\\x\\y", -1},
          // Component kinds: prefix, root, ".", "..", name.
          {"C:\\a", "C:a", -1},
          {".\\a", "..\\a", -1},
          {"..\\a", "a", -1},
          {"\\a", "a", -1},
          {"C:a", "\\a", -1},
          // "." is kept only first in a relative path; ".." always.
          {".\\a", "a", -1},
          {"a\\.\\b", "a\\b", 0},
          {"a\\..\\b", "b", -1},  // ".." is kept, so no shortening
          // Prefix kinds: verbatim other, verbatim UNC, verbatim drive, device, share, drive.
          {"\\\\?\\pipe\\x", "\\\\?\\UNC\\srv\\share", -1},
          {"\\\\?\\UNC\\srv\\share", "\\\\?\\C:\\", -1},
          {"\\\\?\\C:\\", "\\\\.\\COM1", -1},
          {"\\\\.\\COM1", "\\\\srv\\share", -1},
          {"\\\\srv\\share", "A:\\", -1},
          {"\\\\?\\C:\\Photos", "C:\\Photos", -1},
          // Shares by server, then share.
          {"\\\\a\\z", "\\\\b\\a", -1},
          {"\\\\srv\\a\\x", "\\\\srv\\b", -1},
          {"\\\\srv\\share", "\\\\srv\\share\\", 0},
          // Verbatim paths: only "\" separates, "." is kept.
          {"\\\\?\\C:\\a/b", "\\\\?\\C:\\a\\b", 1},
          {"\\\\?\\C:\\a\\.\\b", "\\\\?\\C:\\a\\b", -1},
          {"\\\\?\\C:\\a\\\\b", "\\\\?\\C:\\a\\b", 0},
      },
      PathGrammar::windows);
}

TEST(PathOrder, PosixGrammar) {
  check_table(
      {
          {"/photos", "/photos/", 0},
          {"/photos//a.jpg", "/photos/a.jpg", 0},
          {"/photos/./a.jpg", "/photos/a.jpg", 0},
          {"/Photos", "/photos", -1},
          {"/x/IMG_10.jpg", "/x/IMG_9.jpg", -1},
          {"/x", "/x/y", -1},
          {"/a", "a", -1},
          {"./a", "a", -1},
          {"./a", "../a", -1},
          {"a/../b", "b", -1},
          {"a\\b", "a/b", 1},  // "\" is an ordinary character here
          {"/x/\xEF\xBC\xA1", "/x/\xF0\x9F\x98\x80", -1},
          {"/x/\xFF", "/x/\xFE", 1},  // invalid names order by their bytes
          // A name comes before every longer name it begins, whatever byte follows in the text.
          {"/x/a/b", "/x/a.b", -1},
          {"/x/a b/c", "/x/a/c", 1},
          {"/x/ab", "/x/a/b", 1},
          {"/", "/a", -1},
          {"/x/y", "x/y", -1},
      },
      PathGrammar::posix);
}

// Paths of every shape built from a few characters order as their split components do.
TEST(PathOrder, PosixOrderIsThatOfTheComponents) {
  const auto by_components = [](std::string_view a, std::string_view b) {
    const auto left = catalog::split_path(a, PathGrammar::posix), right = catalog::split_path(b, PathGrammar::posix);
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
      if (left[i].kind != right[i].kind) return sign(left[i].kind <=> right[i].kind);
      if (const int order = left[i].text.compare(right[i].text); order != 0) return order < 0 ? -1 : 1;
    }
    return sign(left.size() <=> right.size());
  };
  const std::string_view alphabet[] = {"/", ".", "a", "b", " ", "\xC3\xA9"};
  std::mt19937 random(51);
  const auto any_path = [&] {
    std::string path;
    for (std::size_t length = random() % 7; length > 0; --length) path += alphabet[random() % std::size(alphabet)];
    return path;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string a = any_path(), b = random() % 4 == 0 ? a + any_path() : any_path();
    ASSERT_EQ(sign(catalog::compare_paths(a, b, PathGrammar::posix)), by_components(a, b)) << a << " vs " << b;
  }
}

TEST(PathOrder, FileName) {
  EXPECT_EQ(catalog::file_name("/x/a.jpg"), "a.jpg");
  EXPECT_EQ(catalog::file_name("/x/a.jpg/"), "a.jpg");
  EXPECT_EQ(catalog::file_name("/x/a.jpg/."), "a.jpg");
  EXPECT_EQ(catalog::file_name("/"), std::nullopt);
  EXPECT_EQ(catalog::file_name("/x/.."), std::nullopt);
  EXPECT_EQ(catalog::file_name("C:\\", PathGrammar::windows), std::nullopt);
  EXPECT_EQ(catalog::file_name("C:\\x\\photo.jpg\\", PathGrammar::windows), "photo.jpg");
  EXPECT_EQ(catalog::file_name("\\\\srv\\share", PathGrammar::windows), std::nullopt);
}

}  // namespace
