#pragma once
// Exact-copy detection: photos whose files are byte-for-byte equal to another
// photo's of the same folder. Runs on the exact-copy thread, which only reads
// files; the engine decides what to do with the answer.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/channel.h"
#include "app/file_version.h"
#include "app/photo.h"
#include "platform/result.h"

namespace duplicates {

struct ExactCopyRequest {
  std::vector<catalog::Photo> photos;  // the engine's list when sent, in its order
  std::uint64_t revision = 0;          // handed back unchanged
};

struct ExactCopyAnswer {
  std::vector<std::uint64_t> copies;        // ascending ids; empty with an error
  std::vector<catalog::FileStamp> stamps;   // only together with copies: every checked file, before the analysis
  std::optional<std::string> error;         // a withdrawn result names the changed file
  std::uint64_t revision = 0;
};

// The error of an answer whose copies were withdrawn because `path` changed.
std::string files_changed_text(const std::string& path);

// The keeper-order key of one photo.
struct CopyCandidateKey {
  std::uint64_t stem_chars = 0;     // Unicode scalar values of `stem`
  std::string stem;                 // stem of the first file, case kept
  std::vector<std::string> files;
  std::uint64_t index = 0;          // position in the request
};

CopyCandidateKey candidate_key(const catalog::Photo& photo, std::uint64_t index);

// True when a comes strictly before b: fewer stem characters, then stem bytes,
// then files in path order, then index.
bool keeper_order_less(const CopyCandidateKey& a, const CopyCandidateKey& b);

// One (lower-case extension, size) pair per file, in file order. Fails on the first
// file that cannot be measured or is not a regular file.
using Signature = std::vector<std::pair<std::string, std::uint64_t>>;
quillmar::Result<Signature> file_signature(const catalog::Photo& photo);

using Digest = std::array<unsigned char, 32>;
// SHA-256 of the whole file, streamed in pieces of 64 KiB. Fails unless the path names
// a regular file that ends exactly at the size measured when it was opened.
quillmar::Result<Digest> hash_file(const std::string& path);

// The ids of the copies, ascending. A photo with a file that cannot be measured or read
// whole is left out; only a missing SHA-256 fails the analysis.
quillmar::Result<std::vector<std::uint64_t>> find_exact_copies(const std::vector<catalog::Photo>& photos);

// One request's full answer: stamp, analyse, stamp again. A photo with a file that
// cannot be stamped is left out of the check, and its stamps out of the answer.
ExactCopyAnswer answer_request(const ExactCopyRequest& request);

// Body of the exact-copy thread: answers requests one at a time until either
// channel closes.
void duplicates_worker_main(quillmar::Receiver<ExactCopyRequest> requests,
                            quillmar::Sender<ExactCopyAnswer> answers);

}  // namespace duplicates
