#pragma once
// The engine: sole owner of the open folder's photo list and the only code that
// moves photo files. Keep and reject move files into "keep" and "rejected" beside
// them, never replacing or deleting a file; every step can be undone.
//
// Threads: an `Engine` lives on the engine thread and is touched by nothing else;
// it holds no lock. Every operation blocks that thread for its file work.
// `collect_capture_records` and `next_capture_record` read files only and may run
// on any thread (the capture-time worker, or the engine thread during undo).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/path_order.h"
#include "app/photo.h"
#include "platform/files.h"
#include "platform/result.h"

namespace engine {

using catalog::Photo;

enum class Decision : std::uint8_t { undecided = 0, kept = 1, rejected = 2 };

struct PhotoState {
  std::uint64_t id = 0;
  std::uint8_t quarter_turns = 0;  // clockwise, 0..3
  Decision decision = Decision::undecided;

  bool operator==(const PhotoState&) const = default;
};

// Per-photo states with a journal of the states each step changed, as they were before it.
struct PhotoStates {
  std::vector<std::vector<PhotoState>> journal;  // newest last
  std::map<std::uint64_t, PhotoState> states;

  // Copies of the states of `ids`, in their order; "Photo is unavailable" for an id
  // without a state or already decided.
  quillmar::Result<std::vector<PhotoState>> undecided_state(const std::vector<std::uint64_t>& ids) const;
  // Journals the states of `ids`, then marks them kept or rejected.
  quillmar::Result<void> mark_decided(const std::vector<std::uint64_t>& ids, bool reject);
  // Journals the state of `id`, then turns it a quarter to the right or left.
  quillmar::Result<void> rotate(std::uint64_t id, bool right);
  // Restores the states saved by the newest journal entry; "Nothing to undo" without one.
  quillmar::Result<void> undo();
};

struct FileMove {
  std::string source;       // where the file was
  std::string destination;  // where it is now, inside "keep" or "rejected"

  bool operator==(const FileMove&) const = default;
};

// The file work of one keep or reject step.
struct MoveRecord {
  std::vector<FileMove> moves;               // in the order made
  std::vector<std::string> created_folders;  // in the order created
  std::vector<std::uint64_t> ids;            // photos the step completed
  // What tells the step's own photo folders from another card or folder at the same place: each
  // moved file as the move left it, by destination, each folder the files were moved out of, and
  // a few files of the other photos of those folders as the listing saw them.
  // The place decides, not the file: a photo folder is the step's own when it is the node the
  // step saw, when any file of the step is still found as it was moved (in "keep" or "rejected",
  // or back at its place by hand), as on a card back under another device number, or, where the
  // folder's node cannot be told, when it still holds the other photos' noted files as listed.
  // A node is told by its inode and creation time; where the file system keeps no creation time
  // (exFAT or FAT through FUSE), device and inode numbers repeat on another card and are no
  // evidence. In the step's own folder a changed file under one of the step's names is the
  // user's edit and comes back. Anywhere else such a file, or no file of the step at all, is
  // another card or folder's, and the undo waits. Whatever could not be read goes unnoted and is
  // taken as it is found.
  std::map<std::string, platform::FileIdentity> moved_files = {};
  std::map<std::string, platform::FileIdentity> photo_folders = {};
  std::map<std::string, platform::FileIdentity> other_photos = {};
  // The moves whose outcome the file system left unknown, by destination: the undo takes a file
  // found at its old place as back, whatever its new name holds. And by path, the names that
  // failed calls of the step or of its undo made and may have left, the undo's to take back.
  std::set<std::string> unsettled_moves = {};
  std::map<std::string, platform::MadeName> made_names = {};
};

// A photo folder that an undo waits for, and what its look found there: the folder cannot be
// reached (`away`, `detail` the system's reason), another card or folder is in its place
// (`another`, `detail` what tells it), or, where the folder's node cannot be told, a file not the
// step's under one of its names and the other photos not as listed (`untold`, `detail` the file).
struct AwaitedFolder {
  enum class Verdict { away, another, untold };
  std::string folder;
  Verdict verdict = Verdict::away;
  std::string detail;
};

// What the undo found at the awaited folder and when to retry it, in lower case.
std::string awaited_folder_text(const AwaitedFolder& awaited);

struct HistoryEntry {
  bool moved = false;           // owns the newest MoveRecord
  bool states_changed = false;  // owns the newest PhotoStates journal entry
};

// What the capture-time step learnt of one photo; `path` is the photo's first file.
struct CaptureRecord {
  std::optional<std::int64_t> exif_time;
  std::string path;
  std::int64_t sort_time = 0;  // exif_time, else the last-write time, else 0
  float aspect = 1.5f;
  // Of each of the photo's files, in its order, as read now.
  std::vector<std::optional<catalog::FileVersion>> versions = {};
  std::vector<std::optional<platform::FileIdentity>> identities = {};  // read just before `versions`
};

struct CaptureTimeRequest {
  std::vector<Photo> photos;
  std::uint64_t generation = 0;
};

struct CaptureTimeAnswer {
  std::vector<CaptureRecord> records;
  std::uint64_t generation = 0;
};

// Commands from the user interface; the variant index is the command's tag.
struct OpenFolder {
  std::string path;  // as the user gave it
};
struct FindExactCopies {};
struct Decide {
  std::vector<std::uint64_t> ids;
  bool reject = false;
};
struct Rotate {
  std::uint64_t id = 0;
  bool right = true;
};
struct Undo {};
using EngineCommand = std::variant<OpenFolder, FindExactCopies, Decide, Rotate, Undo>;

// What a Decide command moved, as the step itself counted it. Which photos left the list does not
// tell it: a refused step lists the folder again, and that drops the photos gone from it.
struct DecisionOutcome {
  std::size_t asked = 0;                 // photos the command named
  std::vector<std::uint64_t> completed;  // in the order decided; empty when it moved nothing

  bool operator==(const DecisionOutcome&) const = default;
};

// A complete copy of what the user interface shows; the receiver owns it.
struct EngineSnapshot {
  std::vector<Photo> photos;                // engine order
  std::vector<std::uint8_t> quarter_turns;  // one per photo
  std::optional<std::string> folder;
  std::optional<std::string> notice;
  std::uint64_t undo_depth = 0;
  bool checking_copies = false;
  bool capture_times_final = false;
  // The photos that the undo this snapshot answers brought back, in engine order; empty in
  // every other snapshot. Photos that merely appeared in the folder are never among them.
  std::vector<std::uint64_t> restored;
  // Only in the snapshot that answers a Decide command; the exact-copy check's rejections are
  // never told so.
  std::optional<DecisionOutcome> decided;
};

struct PathLess {
  bool operator()(const std::string& a, const std::string& b) const { return catalog::path_less(a, b); }
};

// Computes the capture records of a photo list (normally `collect_capture_records`).
// Undo calls it on the engine thread after listing the folder again.
using CaptureRecordCollector = std::function<std::vector<CaptureRecord>(const std::vector<Photo>&)>;

struct Engine {
  explicit Engine(CaptureRecordCollector collector) : collect_records(std::move(collector)) {}

  std::vector<Photo> photos;  // scan order, then capture-time order; decided photos leave it
  PhotoStates photo_states;
  std::vector<MoveRecord> move_journal;  // newest last
  std::vector<HistoryEntry> history;     // newest last; its length is the undo depth
  std::optional<std::string> folder;     // canonical
  std::map<std::string, std::uint64_t, PathLess> photo_ids;  // first-file path -> id; never shrinks
  bool recovery_pending = false;  // a failed step left journaled moves behind
  std::optional<AwaitedFolder> awaited_folder;  // set while recovery waits for a folder to come back
  CaptureRecordCollector collect_records;
  // True once the program is closing: a batch then stops between two photos, and undo
  // does not list the folder again. Unset means never.
  std::function<bool()> closing;

  // Canonicalises and lists the folder; ids and states persist for the run.
  // "Cannot open {path}: {os error}" or the scan's message; nothing changes then.
  quillmar::Result<void> open_folder(const std::string& path);
  // `notice` is moved into the snapshot; the engine is not changed.
  EngineSnapshot snapshot(std::optional<std::string> notice, bool checking_copies,
                          bool capture_times_final) const;
  std::vector<Photo> clone_photos() const;

  // Moves every file of each photo into "keep" (or "rejected") beside it. When a file whose
  // identity the listing read is another node now, or has another size or last-write time, nothing
  // moves: the message names it and the folder is listed again with its capture times.
  quillmar::Result<void> decide(const std::vector<std::uint64_t>& ids, bool reject);
  quillmar::Result<void> rotate(std::uint64_t id, bool right);
  // Reverses the newest step, then lists the open folder again with its capture times.
  // A file already back at its place counts as restored; one gone from both places
  // is named in the message, and the step is undone without it. While the photo's folder
  // (or a "keep" that is there but leads nowhere) cannot be reached, or another card or folder
  // is in its place (see MoveRecord), the undo moves nothing there, stops as at a conflict and
  // waits for the folder to come back. When another file holds the old place of one of the
  // step's files, it moves none of them and stops at that conflict. It never removes the folder
  // open or one that holds it; when the folder open cannot be listed again, the list is empty.
  // `brought_back`, when given, receives the listed photos that hold a file of the undone step
  // or were decided by it, in list order: empty when the open folder was not listed again.
  quillmar::Result<void> undo(std::vector<std::uint64_t>* brought_back = nullptr);
  // Sets capture times and aspects from the records and sorts the list oldest first.
  void apply_capture_times(std::vector<CaptureRecord> records);
  // Lists the open folder again with its capture times, reading only what changed: a photo whose
  // files are still those listed (is_listed_file), each at the version read, keeps the capture
  // time and aspect read for it. The opening's message, and nothing changes, when it fails.
  quillmar::Result<void> list_again();
};

// True when `ids` holds one id twice.
bool has_repeated_id(const std::vector<std::uint64_t>& ids);

// The photo of each id, in the order of the ids; "Photo no longer available" for an
// id that no photo has.
quillmar::Result<std::vector<Photo>> selected_photos(const std::vector<Photo>& photos,
                                                     const std::vector<std::uint64_t>& ids);

// Free destinations in `target_folder` for all files of the photo, in the order of its
// files, sharing one "_N" suffix; "Invalid file name", "Invalid file stem" or
// "No available destination name".
quillmar::Result<std::vector<std::string>> free_destination_names(const Photo& photo,
                                                                  const std::string& target_folder);

// Renames without ever replacing: fails when `destination` exists. The error is the
// system's text, "{message} (os error {code})", and says where to look for the file when
// the file system may have moved it in part.
quillmar::Result<void> move_file(const std::string& source, const std::string& destination);

// `move_file` of a step's file from its destination back to its source; a name that the failed
// call made at the source and may have left there is noted in the record for the undo.
quillmar::Result<void> move_back(const FileMove& move, MoveRecord& record);

// A last-write time in whole seconds since 1970; 0 before 1970, and 0 for a time whose
// FILETIME has its top bit set (after the year 30828).
std::int64_t seconds_since_1970(platform::FileTime time);

// The record of one photo with at least one file: EXIF time of the first file, else
// its last-write time; aspect of the representative file, 1.5 when it cannot be probed.
CaptureRecord next_capture_record(const Photo& photo);

// One record per photo with files, in list order. Never fails.
std::vector<CaptureRecord> collect_capture_records(const std::vector<Photo>& photos);

}  // namespace engine
