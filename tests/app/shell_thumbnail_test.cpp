#include "app/shell_thumbnail.h"

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <optional>
#include <sys/stat.h>

#include "image_fixtures.h"
#include "support/environment.h"
#include "support/temp_folder.h"

namespace {

using fixtures::Bytes;
using shell_thumbnail::load_shell_thumbnail;

// The two values differ by 16, the cache-only bit: 25 = 9 + 16. The size test passes that bit
// alone as 0x10.
constexpr std::uint32_t first_try = 25;   // bigger size ok, thumbnail only, in cache only
constexpr std::uint32_t second_try = 9;   // bigger size ok, thumbnail only

// EVP_Digest reports 16 bytes for MD5, which become 32 lowercase hex digits; the width of two
// keeps the leading zero of bytes below 16.
std::string md5(const std::string& text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_md5(), nullptr);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

class ShellThumbnail : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::ScopedEnvironment::set("XDG_CACHE_HOME", folder / "cache");
    photo_ = folder.write("photos/a b é.jpg", "not decoded here");
    // A whole second, as thumbnailers record it.
    std::filesystem::last_write_time(photo_, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  // st_mtime holds whole seconds, so any fraction of the file's time is dropped from the text.
  std::string mtime() const {
    struct stat info {};
    ::stat(photo_.c_str(), &info);
    return std::to_string(info.st_mtime);
  }
  std::string uri() const { return shell_thumbnail::file_uri(photo_); }
  // The name hashes the photo's own URI whatever the PNG's texts say, so a forged thumbnail still
  // lies where the loader looks. A second put() into the same size folder replaces the first.
  void put(const std::string& size_folder, const Bytes& bytes) {
    const std::string path = folder / ("cache/thumbnails/" + size_folder + "/" + md5(uri()) + ".png");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    fixtures::write_file(path, bytes);
  }
  Bytes thumbnail(std::uint32_t width, std::uint32_t height, std::string thumb_uri, std::string thumb_mtime) const {
    return fixtures::png(width, height, fixtures::quadrant_painter(width, height),
                         {{"Thumb::URI", std::move(thumb_uri)}, {"Thumb::MTime", std::move(thumb_mtime)}});
  }

  testing_support::TempFolder folder;
  std::string photo_;
  // Declared after the folder, so it is destroyed first, while the folder still exists.
  testing_support::ScopedEnvironment cache_home_{"XDG_CACHE_HOME"};
};

TEST(ThumbnailFolder, TheCacheHomeWhenAbsoluteElseTheOneUnderHome) {
  struct Case {
    std::optional<std::string> cache_home, home, folder;
  };
  // A trailing slash must not double, a relative cache home is passed over, and an empty HOME
  // counts as none.
  const Case cases[] = {
      {"/c", "/h", "/c/thumbnails"},
      {"/c/", "/h", "/c/thumbnails"},
      {"relative", "/h", "/h/.cache/thumbnails"},
      {std::nullopt, "/h/", "/h/.cache/thumbnails"},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    testing_support::ScopedEnvironment cache_home("XDG_CACHE_HOME", c.cache_home);
    testing_support::ScopedEnvironment home("HOME", c.home);
    EXPECT_EQ(shell_thumbnail::thumbnail_folder(), c.folder) << c.cache_home.value_or("-") << " " << c.home.value_or("-");
  }
}

TEST(FileUri, EncodesLikeTheDesktopsFileUris) {
  // Encoding works on UTF-8 bytes, so é becomes two escapes, %C3%A9, with uppercase digits.
  // Slashes stay, while the semicolon is escaped although its neighbours such as + and = are not.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/a b/é.jpg", "file:///home/a%20b/%C3%A9.jpg"},
      {"/p/!$&'()*+,-.:=@_~", "file:///p/!$&'()*+,-.:=@_~"},
      {"/p/#?%;[]{}<>\"^`|\\", "file:///p/%23%3F%25%3B%5B%5D%7B%7D%3C%3E%22%5E%60%7C%5C"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(shell_thumbnail::file_uri(path), uri);
}

TEST_F(ShellThumbnail, ValidCachedThumbnailIsUsed) {
  put("large", thumbnail(256, 192, uri(), mtime()));
  auto image = load_shell_thumbnail(photo_, 256, first_try);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 256U);
  EXPECT_EQ(image->height, 192U);
  EXPECT_TRUE(image->reduced);
  EXPECT_EQ(image->rgba[0], 255);  // top left red
  EXPECT_EQ(image->rgba.size(), 256U * 192 * 4);
  // The second try has no thumbnailer to ask.
  EXPECT_FALSE(load_shell_thumbnail(photo_, 256, second_try));
}

TEST_F(ShellThumbnail, StaleWrongOrDamagedThumbnailsGiveNothing) {
  struct Case {
    const char* name;
    Bytes content;
  };
  Bytes cut = thumbnail(256, 192, uri(), mtime());
  cut.resize(cut.size() / 2);
  // Each case spoils one thing and leaves the rest valid: the stale time is off by a single
  // second, and 4097 × 1 carries the right texts, so only its width can rule it out.
  const Case cases[] = {
      {"stale mtime", thumbnail(256, 192, uri(), std::to_string(std::stoll(mtime()) - 1))},
      {"other uri", thumbnail(256, 192, "file:///elsewhere.jpg", mtime())},
      {"no texts", fixtures::png(256, 192, fixtures::quadrant_painter(256, 192))},
      {"not a png", Bytes(5000, 'x')},
      {"cut short", cut},
      {"too wide", thumbnail(4097, 1, uri(), mtime())},
  };
  for (const Case& c : cases) {
    put("large", c.content);
    EXPECT_FALSE(load_shell_thumbnail(photo_, 256, first_try)) << c.name;
  }
  EXPECT_FALSE(load_shell_thumbnail(folder / "missing.jpg", 256, first_try));
}

// With 128 and 1024 cached, an ask for 256 skips 128 and takes 1024; 2000 is reached by neither,
// so the larger one serves.
TEST_F(ShellThumbnail, TakesTheSmallestSizeThatReachesTheAskElseTheLargest) {
  put("normal", thumbnail(128, 96, uri(), mtime()));
  put("xx-large", thumbnail(1024, 768, uri(), mtime()));
  auto bigger = load_shell_thumbnail(photo_, 256, first_try);
  ASSERT_TRUE(bigger);
  EXPECT_EQ(bigger->width, 1024U);
  auto smaller = load_shell_thumbnail(photo_, 2000, first_try);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(smaller->width, 1024U);
  auto tiny = load_shell_thumbnail(photo_, 0, first_try);  // size 0 asks for 1 × 1
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width, 128U);
  // Without "bigger is fine" only sizes up to the asked one count.
  auto not_bigger = load_shell_thumbnail(photo_, 256, 0x10);
  ASSERT_TRUE(not_bigger);
  EXPECT_EQ(not_bigger->width, 128U);
}

}  // namespace
