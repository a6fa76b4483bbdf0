// Exact-copy detection, cheapest check first: signatures (extensions and sizes)
// for every photo, SHA-256 only within groups of equal signature, byte comparison
// only against keepers with the same digests.
//
// Thread: the exact-copy worker alone. No lock, no shared memory: it owns its copy
// of the photo list and talks to the engine over two channels of capacity 1.
#include "app/duplicates.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include <openssl/evp.h>

#include "app/crypto.h"

#include "app/catalog.h"
#include "app/path_order.h"
#include "platform/files.h"

namespace duplicates {
namespace {

constexpr std::size_t piece_size = 65'536;

using Buffer = std::vector<std::byte>;

std::string os_text(platform::OsError error) { return platform::os_error_text(error); }

std::uint64_t count_code_points(std::string_view utf8) {
  return static_cast<std::uint64_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The name up to its last dot; the whole name without a dot or when its only dot leads.
std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return name;
  return name.substr(0, dot);
}

struct DigestContext {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
};

enum class Comparison { equal, different };

// Compares the keeper's file with the candidate's. A candidate that cannot supply
// what the keeper gave simply differs; failures to open, to read the keeper, or the
// candidate's final read are errors.
quillmar::Result<Comparison> compare_files(const std::string& keeper, const std::string& candidate,
                                           Buffer& keeper_buffer, Buffer& candidate_buffer) {
  auto k = platform::ReadFile::open(keeper);
  if (!k) return quillmar::failure(os_text(k.error()));
  auto c = platform::ReadFile::open(candidate);
  if (!c) return quillmar::failure(os_text(c.error()));
  for (;;) {
    auto n = k->read(keeper_buffer);
    if (!n) return quillmar::failure(os_text(n.error()));
    if (*n == 0) break;
    auto got = c->read_fully(std::span(candidate_buffer).first(*n));
    if (!got || *got != *n) return Comparison::different;
    if (std::memcmp(keeper_buffer.data(), candidate_buffer.data(), *n) != 0) return Comparison::different;
  }
  std::byte extra[1];
  auto last = c->read(extra);
  if (!last) return quillmar::failure(os_text(last.error()));
  return *last == 0 ? Comparison::equal : Comparison::different;
}

quillmar::Result<std::vector<Digest>> digest_list(const catalog::Photo& photo) {
  std::vector<Digest> digests;
  digests.reserve(photo.files.size());
  for (const auto& file : photo.files) {
    auto digest = hash_file(file);
    if (!digest) return quillmar::failure(digest.error());
    digests.push_back(*digest);
  }
  return digests;
}

quillmar::Result<bool> photo_equals(const catalog::Photo& keeper, const catalog::Photo& candidate,
                                    Buffer& keeper_buffer, Buffer& candidate_buffer) {
  for (std::size_t i = 0; i < keeper.files.size(); ++i) {
    auto same = compare_files(keeper.files[i], candidate.files[i], keeper_buffer, candidate_buffer);
    if (!same) return quillmar::failure(same.error());
    if (*same == Comparison::different) return false;
  }
  return true;
}

// Stamps every file of every photo, in order; the first failure's text.
quillmar::Result<std::vector<engine::FileStamp>> stamp_all(const std::vector<catalog::Photo>& photos) {
  std::vector<engine::FileStamp> stamps;
  for (const auto& photo : photos) {
    for (const auto& file : photo.files) {
      auto stamp = engine::file_stamp(file);
      if (!stamp) return quillmar::failure(stamp.error());
      stamps.push_back(std::move(*stamp));
    }
  }
  return stamps;
}

bool stamps_unchanged(const std::vector<engine::FileStamp>& before) {
  return std::all_of(before.begin(), before.end(), [](const engine::FileStamp& stamp) {
    auto now = engine::file_stamp(stamp.path);
    return now && now->matches(stamp);
  });
}

}  // namespace

CopyCandidateKey candidate_key(const catalog::Photo& photo, std::uint64_t index) {
  CopyCandidateKey key;
  const auto name = catalog::file_name(photo.files.front()).value_or(std::string_view{});
  key.stem = catalog::display_text(stem_of(name));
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
    signature.emplace_back(catalog::lower_extension(file), metadata->size);
  }
  return signature;
}

quillmar::Result<Digest> hash_file(const std::string& path) {
  auto file = platform::ReadFile::open(path);
  if (!file) return quillmar::failure(os_text(file.error()));
  quillmar::init_crypto_without_exit_cleanup();
  DigestContext digest;
  if (!digest.context || EVP_DigestInit_ex(digest.context.get(), EVP_sha256(), nullptr) != 1)
    return quillmar::failure("SHA-256 is not available");
  Buffer buffer(piece_size);
  for (;;) {
    auto count = file->read(buffer);
    if (!count) return quillmar::failure(os_text(count.error()));
    if (*count == 0) break;
    EVP_DigestUpdate(digest.context.get(), buffer.data(), *count);
  }
  Digest result{};
  unsigned length = 0;
  EVP_DigestFinal_ex(digest.context.get(), result.data(), &length);
  return result;
}

quillmar::Result<std::vector<std::uint64_t>> find_exact_copies(const std::vector<catalog::Photo>& photos) {
  if (photos.empty()) return std::vector<std::uint64_t>{};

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
    if (!signature) return quillmar::failure(signature.error());
    groups[std::move(*signature)].push_back(index);
  }

  Buffer keeper_buffer(piece_size), candidate_buffer(piece_size);
  std::vector<std::uint64_t> copies;
  for (const auto& [signature, members] : groups) {
    if (members.size() < 2) continue;
    std::map<std::vector<Digest>, std::vector<std::size_t>> buckets;
    for (const std::size_t candidate : members) {
      auto digests = digest_list(photos[candidate]);
      if (!digests) return quillmar::failure(digests.error());
      auto& keepers = buckets[std::move(*digests)];
      bool copied = false;
      for (const std::size_t keeper : keepers) {
        auto same = photo_equals(photos[keeper], photos[candidate], keeper_buffer, candidate_buffer);
        if (!same) return quillmar::failure(same.error());
        if (*same) {
          copied = true;
          break;
        }
      }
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
  auto stamps = stamp_all(request.photos);
  if (!stamps) {
    answer.error = stamps.error();
    return answer;
  }
  auto copies = find_exact_copies(request.photos);
  if (!copies) {
    answer.error = copies.error();
    return answer;
  }
  if (copies->empty()) return answer;
  if (!stamps_unchanged(*stamps)) {
    answer.error = files_changed_text;
    return answer;
  }
  answer.copies = std::move(*copies);
  answer.stamps = std::move(*stamps);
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
