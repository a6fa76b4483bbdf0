// Exact-copy detection, cheapest check first: signatures (extensions and sizes)
// for every photo, SHA-256 only within groups of equal signature, byte comparison
// only against keepers with the same digests.
//
// Only regular files are read, and none beyond the size measured on its own open: a
// link to a device or a FIFO put in a photo's place would otherwise be read for ever.
// A photo with a file that is gone, unreadable or not a regular file is left out of
// the check, and the check goes on with the others; it is never reported a copy.
//
// Thread: the exact-copy worker alone. No lock, no shared memory: it owns its copy
// of the photo list and talks to the engine over two channels of capacity 1.
#include "app/duplicates.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include <openssl/evp.h>

#include "app/catalog.h"
#include "app/crypto.h"
#include "app/path_order.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace duplicates {
namespace {

constexpr std::size_t piece_size = 65'536;

using Buffer = std::vector<std::byte>;

std::string os_text(platform::OsError error) { return platform::os_error_text(error); }

std::uint64_t count_code_points(std::string_view utf8) {
  return static_cast<std::uint64_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

constexpr const char* sha256_missing_text = "SHA-256 is not available";
constexpr const char* not_regular_text = "The file is not a regular file";
constexpr const char* size_changed_text = "The file changed size while it was read";

// A regular file, opened once, with the size measured on that open.
struct OpenedFile {
  platform::ReadFile file;
  std::uint64_t size = 0;
};

quillmar::Result<OpenedFile> open_regular_file(const std::string& path) {
  auto file = platform::ReadFile::open(path);
  if (!file) return quillmar::failure(os_text(file.error()));
  auto metadata = file->metadata();
  if (!metadata) return quillmar::failure(os_text(metadata.error()));
  if (metadata->kind != platform::FileKind::file) return quillmar::failure(not_regular_text);
  return OpenedFile{std::move(*file), metadata->size};
}

// Reads the next piece of at most `remaining` bytes, all of it or fails: a file that
// ends early has shrunk since it was measured.
quillmar::Result<std::size_t> read_piece(OpenedFile& opened, std::uint64_t remaining, Buffer& buffer) {
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
  auto count = opened.file.read_fully(std::span(buffer).first(wanted));
  if (!count) return quillmar::failure(os_text(count.error()));
  if (*count != wanted) return quillmar::failure(size_changed_text);
  return wanted;
}

// True when the file ends at its measured size; one byte past it is read to tell.
quillmar::Result<bool> ends_here(OpenedFile& opened) {
  std::byte extra[1];
  auto count = opened.file.read(extra);
  if (!count) return quillmar::failure(os_text(count.error()));
  return *count == 0;
}

enum class Comparison { equal, different };

// Compares the keeper's file with the candidate's. Whatever cannot be read to its
// measured end on either side makes the two differ: a copy is reported only when
// every byte has been seen equal.
Comparison compare_files(const std::string& keeper, const std::string& candidate, Buffer& keeper_buffer,
                         Buffer& candidate_buffer) {
  auto k = open_regular_file(keeper);
  if (!k) return Comparison::different;
  auto c = open_regular_file(candidate);
  if (!c || c->size != k->size) return Comparison::different;
  for (std::uint64_t remaining = k->size; remaining > 0;) {
    auto n = read_piece(*k, remaining, keeper_buffer);
    if (!n) return Comparison::different;
    auto got = read_piece(*c, remaining, candidate_buffer);
    if (!got || std::memcmp(keeper_buffer.data(), candidate_buffer.data(), *n) != 0) return Comparison::different;
    remaining -= *n;
  }
  const auto k_ended = ends_here(*k), c_ended = ends_here(*c);
  return k_ended.value_or(false) && c_ended.value_or(false) ? Comparison::equal : Comparison::different;
}

struct Sha256 {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
  Buffer buffer = Buffer(piece_size);

  bool available() const { return context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1; }

  quillmar::Result<Digest> digest_of(const std::string& path) {
    if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return quillmar::failure(sha256_missing_text);
    auto opened = open_regular_file(path);
    if (!opened) return quillmar::failure(opened.error());
    for (std::uint64_t remaining = opened->size; remaining > 0;) {
      auto count = read_piece(*opened, remaining, buffer);
      if (!count) return quillmar::failure(count.error());
      EVP_DigestUpdate(context.get(), buffer.data(), *count);
      remaining -= *count;
    }
    auto ended = ends_here(*opened);
    if (!ended) return quillmar::failure(ended.error());
    if (!*ended) return quillmar::failure(size_changed_text);
    Digest result{};
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), result.data(), &length);
    return result;
  }
};

// The digest of every file, or nothing when one of them cannot be read whole.
std::optional<std::vector<Digest>> digest_list(const catalog::Photo& photo, Sha256& sha256) {
  std::vector<Digest> digests;
  digests.reserve(photo.files.size());
  for (const auto& file : photo.files) {
    auto digest = sha256.digest_of(file);
    if (!digest) return std::nullopt;
    digests.push_back(*digest);
  }
  return digests;
}

bool photo_equals(const catalog::Photo& keeper, const catalog::Photo& candidate, Buffer& keeper_buffer,
                  Buffer& candidate_buffer) {
  for (std::size_t i = 0; i < keeper.files.size(); ++i) {
    if (compare_files(keeper.files[i], candidate.files[i], keeper_buffer, candidate_buffer) == Comparison::different)
      return false;
  }
  return true;
}

// The stamps of every file of the photo, or nothing when one cannot be taken.
std::optional<std::vector<catalog::FileStamp>> stamp_photo(const catalog::Photo& photo) {
  std::vector<catalog::FileStamp> stamps;
  for (const auto& file : photo.files) {
    auto version = catalog::file_version(file);
    if (!version) return std::nullopt;
    stamps.push_back({file, *version});
  }
  return stamps;
}

// The first file whose stamp cannot be taken again or no longer matches.
const catalog::FileStamp* first_changed(const std::vector<catalog::FileStamp>& before) {
  const auto changed =
      std::find_if(before.begin(), before.end(), [](const catalog::FileStamp& stamp) { return !stamp.unchanged(); });
  return changed == before.end() ? nullptr : &*changed;
}

}  // namespace

std::string files_changed_text(const std::string& path) {
  return fmt::format("{} changed during duplicate analysis; no automatic move was made", catalog::display_text(path));
}

CopyCandidateKey candidate_key(const catalog::Photo& photo, std::uint64_t index) {
  CopyCandidateKey key;
  const auto name = catalog::file_name(photo.files.front()).value_or(std::string_view{});
  key.stem = catalog::display_text(platform::stem_of(name));
  key.stem_chars = count_code_points(key.stem);
  key.files = photo.files;
  key.index = index;
  return key;
}

bool keeper_order_less(const CopyCandidateKey& a, const CopyCandidateKey& b) {
  if (a.stem_chars != b.stem_chars) return a.stem_chars < b.stem_chars;
  if (const int order = a.stem.compare(b.stem); order != 0) return order < 0;
  const std::size_t common = std::min(a.files.size(), b.files.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = catalog::compare_paths(a.files[i], b.files[i]); order != 0) return order < 0;
  }
  if (a.files.size() != b.files.size()) return a.files.size() < b.files.size();
  return a.index < b.index;
}

quillmar::Result<Signature> file_signature(const catalog::Photo& photo) {
  Signature signature;
  signature.reserve(photo.files.size());
  for (const auto& file : photo.files) {
    auto metadata = platform::file_metadata(file);
    if (!metadata) return quillmar::failure(os_text(metadata.error()));
    if (metadata->kind != platform::FileKind::file) return quillmar::failure(not_regular_text);
    signature.emplace_back(catalog::lower_extension(file), metadata->size);
  }
  return signature;
}

quillmar::Result<Digest> hash_file(const std::string& path) {
  quillmar::init_crypto_without_exit_cleanup();
  Sha256 sha256;
  if (!sha256.available()) return quillmar::failure(sha256_missing_text);
  return sha256.digest_of(path);
}

quillmar::Result<std::vector<std::uint64_t>> find_exact_copies(const std::vector<catalog::Photo>& photos) {
  if (photos.empty()) return std::vector<std::uint64_t>{};
  quillmar::init_crypto_without_exit_cleanup();
  Sha256 sha256;
  if (!sha256.available()) return quillmar::failure(sha256_missing_text);

  std::vector<std::size_t> order(photos.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  if (photos.size() >= 2) {
    std::vector<CopyCandidateKey> keys;
    keys.reserve(photos.size());
    for (std::size_t i = 0; i < photos.size(); ++i) keys.push_back(candidate_key(photos[i], i));
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keeper_order_less(keys[a], keys[b]); });
  }

  // Groups of equal signature, visited in ascending signature order, keeper order within.
  std::map<Signature, std::vector<std::size_t>> groups;
  for (const std::size_t index : order) {
    auto signature = file_signature(photos[index]);
    if (!signature) continue;
    groups[std::move(*signature)].push_back(index);
  }

  Buffer keeper_buffer(piece_size), candidate_buffer(piece_size);
  std::vector<std::uint64_t> copies;
  for (const auto& [signature, members] : groups) {
    if (members.size() < 2) continue;
    std::map<std::vector<Digest>, std::vector<std::size_t>> buckets;
    for (const std::size_t candidate : members) {
      auto digests = digest_list(photos[candidate], sha256);
      if (!digests) continue;
      auto& keepers = buckets[std::move(*digests)];
      const bool copied = std::any_of(keepers.begin(), keepers.end(), [&](std::size_t keeper) {
        return photo_equals(photos[keeper], photos[candidate], keeper_buffer, candidate_buffer);
      });
      if (copied) {
        copies.push_back(photos[candidate].id);
      } else {
        keepers.push_back(candidate);
      }
    }
  }
  std::sort(copies.begin(), copies.end());
  return copies;
}

ExactCopyAnswer answer_request(const ExactCopyRequest& request) {
  ExactCopyAnswer answer;
  answer.revision = request.revision;
  std::vector<catalog::Photo> checked;
  std::vector<catalog::FileStamp> stamps;
  for (const auto& photo : request.photos) {
    auto photo_stamps = stamp_photo(photo);
    if (!photo_stamps) continue;  // gone or unreadable: left out
    checked.push_back(photo);
    stamps.insert(stamps.end(), photo_stamps->begin(), photo_stamps->end());
  }
  auto copies = find_exact_copies(checked);
  if (!copies) {
    answer.error = copies.error();
    return answer;
  }
  if (copies->empty()) return answer;
  if (const auto* changed = first_changed(stamps)) {
    answer.error = files_changed_text(changed->path);
    return answer;
  }
  answer.copies = std::move(*copies);
  answer.stamps = std::move(stamps);
  return answer;
}

void duplicates_worker_main(quillmar::Receiver<ExactCopyRequest> requests,
                            quillmar::Sender<ExactCopyAnswer> answers) {
  for (;;) {
    auto request = requests.receive();
    if (!request) return;
    if (answers.send(answer_request(*request.message))) return;  // the engine is gone
  }
}

}  // namespace duplicates
