/*
 * Tests the search for photos whose files are byte for byte the same, using real files in a
 * temporary folder. The folder is scanned first, and several tests remove, swap or fail files only
 * after that, so the analysis works from a list that is out of date. The early tests check the
 * search itself and the order that picks which photo of a set is kept. Later ones check the answer
 * built around it, with its revision, file stamps and error text. The last hash single files and
 * run the worker thread between its request and answer channels.
 */
#include "app/duplicates.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <thread>

#include <sys/stat.h>

#include "app/catalog.h"
#include "platform/fault.h"
#include "support/temp_folder.h"

namespace {

using testing_support::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The photos of a folder, ids = scan positions, each photo named by its first file.
struct Scanned {
  std::vector<catalog::Photo> photos;
  // Matches a photo by its first file only. For a RAW pair such as b.cr2 and b.jpg that is b.cr2,
  // so asking for b.jpg fails the test.
  std::uint64_t id_of(const TempFolder& folder, const std::string& first) const {
    for (const auto& photo : photos)
      if (photo.files.front() == folder / first) return photo.id;
    // FAIL() cannot be used in a function that returns a value. The 0 returned next is also a
    // valid id, so this recorded failure is what tells a missing photo from the first one.
    ADD_FAILURE() << "no photo starts with " << first;
    return 0;
  }
};

// A failed scan is recorded but does not end the test: the caller goes on with an empty list.
Scanned scan(const TempFolder& folder) {
  auto photos = catalog::scan_folder(folder.path());
  EXPECT_TRUE(photos) << photos.error();
  return Scanned{photos.value_or(std::vector<catalog::Photo>{})};
}

// The first files of the copies that the analysis finds.
std::vector<std::string> copies_in(const TempFolder& folder) {
  const Scanned scanned = scan(folder);
  auto copies = duplicates::find_exact_copies(scanned.photos);
  EXPECT_TRUE(copies) << copies.error();
  std::vector<std::string> names;
  // An id serves directly as an index here, which holds because ids are scan positions. Names come
  // back instead of ids so that the cases can be written without knowing the numbers.
  for (const auto id : copies.value_or(std::vector<std::uint64_t>{}))
    names.push_back(std::filesystem::path(scanned.photos[id].files.front()).filename().string());
  return names;
}

struct CopyCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // name, content
  std::vector<std::string> copies;                         // first files of the copies
};

// Holds no state. Its cases run under the suite name Keepers/ExactCopies, apart from the plain
// ExactCopies tests below, which do not use this fixture.
class ExactCopies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(ExactCopies, FindsTheCopiesAndKeepsTheKeeper) {
  TempFolder folder;
  for (const auto& [name, content] : GetParam().files) folder.write(name, content);
  EXPECT_EQ(copies_in(folder), GetParam().copies) << GetParam().what;
}

// The keeper is the photo with the shortest stem in characters, then the smallest stem bytes. In
// the third case the first stem is one character of two bytes and "ab" is two characters: counted
// in bytes they would tie at 2 and "ab" would keep, as 0x61 sorts before 0xC3. Pairs are listed by
// their RAW file, so the copy among equal pairs is q.cr2.
INSTANTIATE_TEST_SUITE_P(
    Keepers, ExactCopies,
    ::testing::Values(
        CopyCase{"a longer stem is the copy", {{"IMG_0001.jpg", "same"}, {"IMG_0001 (2).jpg", "same"}}, {"IMG_0001 (2).jpg"}},
        CopyCase{"equal lengths: smaller stem bytes keep", {{"IMG_0002.jpg", "same"}, {"IMG_0001.jpg", "same"}}, {"IMG_0002.jpg"}},
        CopyCase{"characters are counted, not bytes", {{"\xC3\xA9.jpg", "same"}, {"ab.jpg", "same"}}, {"ab.jpg"}},
        CopyCase{"upper case sorts first", {{"IMG_A.jpg", "same"}, {"img_b.jpg", "same"}}, {"img_b.jpg"}},
        CopyCase{"extension case does not count", {{"a.JPG", "same"}, {"b.jpg", "same"}}, {"b.jpg"}},
        CopyCase{"different extensions are never compared", {{"a.jpg", "same"}, {"b.jpeg", "same"}}, {}},
        CopyCase{"a RAW pair is no copy of a lone JPEG",
                 {{"r.cr2", "raw"}, {"r.jpg", "same"}, {"s.jpg", "same"}}, {}},
        CopyCase{"pairs with different RAW files",
                 {{"p.cr2", "raw1"}, {"p.jpg", "same"}, {"q.cr2", "raw2"}, {"q.jpg", "same"}}, {}},
        CopyCase{"equal pairs", {{"p.cr2", "raw"}, {"p.jpg", "same"}, {"q.cr2", "raw"}, {"q.jpg", "same"}}, {"q.cr2"}},
        CopyCase{"three equal photos: one keeper",
                 {{"a.jpg", "same"}, {"b.jpg", "same"}, {"c.jpg", "same"}}, {"b.jpg", "c.jpg"}},
        CopyCase{"equal sizes, different bytes", {{"a.jpg", "aaaa"}, {"b.jpg", "bbbb"}}, {}},
        CopyCase{"empty files are equal", {{"a.jpg", ""}, {"b.jpg", ""}}, {"b.jpg"}},
        CopyCase{"two sets at once",
                 {{"a.jpg", "one"}, {"b.jpg", "two"}, {"c.jpg", "one"}, {"d.jpg", "two"}}, {"c.jpg", "d.jpg"}}));

// All three files have 300,000 bytes and differ at most in the last one, so neither the size nor a
// hash of just the beginning can tell c.jpg apart.
TEST(ExactCopies, LargeFilesDifferingOnlyAtTheEnd) {
  TempFolder folder;
  std::string content(300'000, 'x');
  folder.write("a.jpg", content);
  folder.write("b.jpg", content);
  content.back() = 'y';
  folder.write("c.jpg", content);
  EXPECT_EQ(copies_in(folder), std::vector<std::string>{"b.jpg"});
}

TEST(ExactCopies, CopiesComeBackAscendingByIdWhateverTheKeeperOrder) {
  TempFolder folder;
  // Keeper order puts "b" (short stem) first, so the copies are the earlier photos.
  folder.write("aaa.jpg", "1");
  folder.write("aa.jpg", "1");
  folder.write("b.jpg", "1");
  Scanned scanned = scan(folder);
  auto copies = duplicates::find_exact_copies(scanned.photos);
  ASSERT_TRUE(copies);
  EXPECT_THAT(*copies, ElementsAre(scanned.id_of(folder, "aa.jpg"), scanned.id_of(folder, "aaa.jpg")));
}

// Both stems are "p", so the file paths decide: /x/p.jpg comes before /y/p.jpg although its index,
// 1, is the higher one. With the same photo on both sides only the index is left, and 0 comes
// before 1.
TEST(ExactCopies, KeeperOrderFallsBackToFilesThenIndex) {
  catalog::Photo a, b;
  a.files = {"/x/p.jpg"};
  b.files = {"/y/p.jpg"};
  auto key_a = duplicates::candidate_key(a, 1), key_b = duplicates::candidate_key(b, 0);
  EXPECT_TRUE(duplicates::keeper_order_less(key_a, key_b));
  EXPECT_FALSE(duplicates::keeper_order_less(key_b, key_a));
  auto same_b = duplicates::candidate_key(a, 0);
  EXPECT_TRUE(duplicates::keeper_order_less(same_b, key_a));
  // A key must not come before itself, as sorting needs a strict order.
  EXPECT_FALSE(duplicates::keeper_order_less(key_a, key_a));
}

// The revision comes back unchanged, even for an empty request, so an answer can be matched to its
// request.
TEST(AnswerRequest, NoPhotosOnePhotoAndAMissingOne) {
  auto empty = duplicates::answer_request({{}, 7});
  EXPECT_EQ(empty.revision, 7u);
  EXPECT_THAT(empty.copies, IsEmpty());
  EXPECT_FALSE(empty.error);

  TempFolder folder;
  folder.write("a.jpg");
  Scanned one = scan(folder);
  auto single = duplicates::answer_request({one.photos, 1});
  EXPECT_THAT(single.copies, IsEmpty());
  EXPECT_FALSE(single.error);

  // The photo stays in the list while its file is gone. That counts as a photo left out, not as an
  // error.
  std::filesystem::remove(folder / "a.jpg");
  auto missing = duplicates::answer_request({one.photos, 2});
  EXPECT_FALSE(missing.error) << *missing.error;
  EXPECT_THAT(missing.copies, IsEmpty());
}

// Stamps are taken per file, not per photo, and also for photos that turn out to be no copies:
// a.jpg, b.cr2, b.jpg and c.jpg make four. The RAW file is therefore at index 1, with the 3 bytes
// of "raw".
TEST(AnswerRequest, CopiesComeWithTheStampsTakenBefore) {
  TempFolder folder;
  folder.write("a.jpg", "same");
  folder.write("b.cr2", "raw");
  folder.write("b.jpg", "same2");
  folder.write("c.jpg", "same");
  folder.write("d.jpg", "gone");
  Scanned scanned = scan(folder);
  std::filesystem::remove(folder / "d.jpg");
  auto answer = duplicates::answer_request({scanned.photos, 3});
  EXPECT_FALSE(answer.error);
  EXPECT_THAT(answer.copies, ElementsAre(scanned.id_of(folder, "c.jpg")));
  ASSERT_EQ(answer.stamps.size(), 4u) << "the vanished photo has no stamp";
  EXPECT_EQ(answer.stamps[1].path, folder / "b.cr2");
  EXPECT_EQ(answer.stamps[1].version.bytes, 3u);
}

// A file that fails before or during the analysis is merely left out, but one that fails in the
// second round of stamps withdraws the whole answer, since the result may no longer fit what is on
// disk.
TEST(AnswerRequest, AStampThatCannotBeTakenAgainWithdrawsTheCopiesAndNamesTheFile) {
  TempFolder folder;
  folder.write("a.jpg", "same");
  folder.write("b.jpg", "same");
  Scanned scanned = scan(folder);
  // Two stamps and two signatures pass; the first stamp after the analysis fails.
  platform::fault::ScopedFault vanished(platform::fault::Operation::stat, 1, ENOENT, 4);
  auto answer = duplicates::answer_request({scanned.photos, 0});
  EXPECT_EQ(answer.error, folder / "a.jpg" + " changed during duplicate analysis; no automatic move was made");
  EXPECT_THAT(answer.copies, IsEmpty());
  EXPECT_THAT(answer.stamps, IsEmpty());
}

struct UnreadableCase {
  const char* what;
  platform::fault::Operation operation;
  int skip;  // calls of the operation that pass first
};

// GoogleTest finds this overload by the argument's type and prints the case by its text instead of
// as raw bytes.
void PrintTo(const UnreadableCase& unreadable, std::ostream* out) { *out << unreadable.what; }

class UnreadablePhoto : public ::testing::TestWithParam<UnreadableCase> {};

// Three equal photos, a.jpg (the first keeper) failing at one step: it is left out, and
// of the other two b.jpg keeps and c.jpg is still found a copy, with no error.
TEST_P(UnreadablePhoto, IsLeftOutAndTheCheckGoesOn) {
  TempFolder folder;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) folder.write(name, "same");
  Scanned scanned = scan(folder);
  // The fault is set after the scan, so that the scan's own file calls do not use up the skip
  // count. With stat and a skip of 3, the three stamps pass and the signature of a.jpg fails.
  platform::fault::ScopedFault broken(GetParam().operation, 1, EIO, GetParam().skip);
  auto answer = duplicates::answer_request({scanned.photos, 0});
  EXPECT_FALSE(answer.error) << GetParam().what << ": " << *answer.error;
  // Dropping the whole set because of a.jpg would give no copies, and still counting a.jpg as the
  // keeper would add b.jpg to them.
  EXPECT_THAT(answer.copies, ElementsAre(scanned.id_of(folder, "c.jpg"))) << GetParam().what;
}

// Reads per hash: the piece, then the probe for the end; the comparison of a with b
// then reads a's piece first.
INSTANTIATE_TEST_SUITE_P(
    Steps, UnreadablePhoto,
    ::testing::Values(UnreadableCase{"stamp", platform::fault::Operation::stat, 0},
                      UnreadableCase{"signature", platform::fault::Operation::stat, 3},
                      UnreadableCase{"open for hashing", platform::fault::Operation::open, 0},
                      UnreadableCase{"read for hashing", platform::fault::Operation::read, 0},
                      UnreadableCase{"keeper read in the comparison", platform::fault::Operation::read, 4}));

// The check runs on a thread of its own here, so a check that reads for ever fails
// the wait instead of hanging the suite.
std::optional<duplicates::ExactCopyAnswer> answer_within(std::vector<catalog::Photo> photos,
                                                         std::chrono::seconds limit) {
  // Shared with the thread, because after a timeout the detached thread outlives this call and may
  // still set the value.
  auto promise = std::make_shared<std::promise<duplicates::ExactCopyAnswer>>();
  auto future = promise->get_future();
  std::thread([promise, photos = std::move(photos)] { promise->set_value(duplicates::answer_request({photos, 0})); })
      .detach();
  // A future taken from a promise does not wait in its destructor, unlike one from std::async, so
  // this return really leaves the stuck thread behind.
  if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return future.get();
}

TEST(AnswerRequest, OnlyRegularFilesAreReadAndRealCopiesAreStillFound) {
  TempFolder folder;
  // Each of these files holds its own name: five bytes everywhere, but no two alike. Only x.jpg
  // and y.jpg are true copies.
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) folder.write(name, name);
  folder.write("x.jpg", "same");
  folder.write("y.jpg", "same");
  Scanned scanned = scan(folder);
  // Photos swapped for endless devices and a FIFO after the folder was listed.
  for (const char* name : {"a.jpg", "b.jpg"}) {
    std::filesystem::remove(folder / name);
    std::filesystem::create_symlink("/dev/zero", folder / name);
  }
  std::filesystem::remove(folder / "c.jpg");
  std::filesystem::create_symlink("/dev/urandom", folder / "c.jpg");
  // A plain open of a FIFO for reading blocks until a writer comes, and none comes here.
  for (const char* name : {"d.jpg", "e.jpg"}) {
    std::filesystem::remove(folder / name);
    ASSERT_EQ(::mkfifo((folder / name).c_str(), 0600), 0);
  }
  auto answer = answer_within(scanned.photos, std::chrono::seconds(30));
  ASSERT_TRUE(answer) << "the check did not finish";
  EXPECT_FALSE(answer->error) << *answer->error;
  EXPECT_THAT(answer->copies, ElementsAre(scanned.id_of(folder, "y.jpg")));
}

// Gives empty text for a digest, so a hash that wrongly succeeds shows up as a plain mismatch with
// the expected message.
std::string error_of(const quillmar::Result<duplicates::Digest>& digest) { return digest ? "" : digest.error(); }

TEST(HashFile, ReadsOnlyARegularFileThatEndsAtItsMeasuredSize) {
  TempFolder folder;
  folder.write("abc.jpg", "abc");
  auto digest = duplicates::hash_file(folder / "abc.jpg");
  ASSERT_TRUE(digest) << digest.error();
  // Checking the first byte and the one at index 31 catches a digest that is reversed or cut
  // short.
  EXPECT_EQ((*digest)[0], 0xba);
  EXPECT_EQ((*digest)[31], 0xad);

  ASSERT_EQ(::mkfifo((folder / "fifo.jpg").c_str(), 0600), 0);
  EXPECT_EQ(error_of(duplicates::hash_file(folder / "fifo.jpg")), "The file is not a regular file");
  // Measured as 0 bytes, yet it gives more when read: not the digest of an empty file.
  EXPECT_EQ(error_of(duplicates::hash_file("/proc/self/status")), "The file changed size while it was read");
}

TEST(HashFile, AFileThatEndsBeforeItsMeasuredSizeFails) {
  // A kernel attribute measures a page but holds a few bytes.
  const std::string attribute = "/sys/kernel/profiling";
  // The overload with an error code does not throw where the attribute is missing, so the test can
  // skip instead of failing.
  std::error_code error;
  const auto measured = std::filesystem::file_size(attribute, error);
  if (error || measured <= 2) GTEST_SKIP() << attribute << " does not measure a page here";
  EXPECT_EQ(error_of(duplicates::hash_file(attribute)), "The file changed size while it was read");
}

TEST(CopyWorker, AnswersEachRequestAndEndsWhenTheRequestsClose) {
  auto [request_sender, request_receiver] = quillmar::make_bounded_channel<duplicates::ExactCopyRequest>(1);
  auto [answer_sender, answer_receiver] = quillmar::make_bounded_channel<duplicates::ExactCopyAnswer>(1);
  // The worker takes over its ends of both channels, so its return also closes the answers, which
  // the last check relies on.
  std::thread worker(duplicates::duplicates_worker_main, std::move(request_receiver), std::move(answer_sender));
  ASSERT_FALSE(request_sender.send({{}, 11}));
  EXPECT_EQ(answer_receiver.receive().message->revision, 11u);
  ASSERT_FALSE(request_sender.send({{}, 12}));
  EXPECT_EQ(answer_receiver.receive().message->revision, 12u);
  // Closing the requests is what ends the worker's loop. Joining before this would wait for ever.
  request_sender.release();
  worker.join();
  EXPECT_EQ(answer_receiver.receive().status, quillmar::ReceiveStatus::closed);
}

TEST(CopyWorker, EndsWhenTheEngineNoLongerTakesAnswers) {
  auto [request_sender, request_receiver] = quillmar::make_bounded_channel<duplicates::ExactCopyRequest>(1);
  auto [answer_sender, answer_receiver] = quillmar::make_bounded_channel<duplicates::ExactCopyAnswer>(1);
  // Released before the worker starts, so its very first answer cannot be delivered. The request
  // side stays open, which leaves the failed send as the only reason to end.
  answer_receiver.release();
  std::thread worker(duplicates::duplicates_worker_main, std::move(request_receiver), std::move(answer_sender));
  ASSERT_FALSE(request_sender.send({{}, 1}));
  worker.join();  // returns once the answer cannot be sent; a hang fails by timeout
}

}  // namespace
