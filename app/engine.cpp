// Engine state: folder opening, snapshots, photo states, rotate and undo.
// Engine thread only (see engine.h).
#include "app/engine.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <fmt/format.h>
#include <set>

#include "app/catalog.h"
#include "app/same_file.h"
#include "platform/end_signals.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace engine {

bool has_repeated_id(const std::vector<std::uint64_t>& ids) {
  std::set<std::uint64_t> seen;
  for (const auto id : ids)
    if (!seen.insert(id).second) return true;
  return false;
}

std::string awaited_folder_text(const AwaitedFolder& awaited) {
  const std::string folder = catalog::display_text(awaited.folder);
  if (awaited.verdict == AwaitedFolder::Verdict::away)
    return fmt::format("the folder {} cannot be reached: {}. Retry Undo once it is back.", folder, awaited.detail);
  if (awaited.verdict == AwaitedFolder::Verdict::untold)
    return fmt::format(
        "nothing at {} tells that it is the photos' own folder: {}, and the other photos listed there are not as "
        "they were. Retry Undo once they are.",
        folder, awaited.detail);
  return fmt::format(
      "another card or folder is at {}: {}. Retry Undo once the photos' own card or folder is back there.", folder,
      awaited.detail);
}

// ---- PhotoStates -------------------------------------------------------------

quillmar::Result<std::vector<PhotoState>> PhotoStates::undecided_state(
    const std::vector<std::uint64_t>& ids) const {
  std::vector<PhotoState> copies;
  copies.reserve(ids.size());
  for (const auto id : ids) {
    const auto found = states.find(id);
    if (found == states.end() || found->second.decision != Decision::undecided)
      return quillmar::failure("Photo is unavailable");
    copies.push_back(found->second);
  }
  return copies;
}

quillmar::Result<void> PhotoStates::mark_decided(const std::vector<std::uint64_t>& ids, bool reject) {
  if (ids.empty() || has_repeated_id(ids)) return quillmar::failure("Empty or repeated selection");
  auto saved = undecided_state(ids);
  if (!saved) return quillmar::failure(std::move(saved.error()));
  const Decision decision = reject ? Decision::rejected : Decision::kept;
  for (const auto& state : *saved) {
    PhotoState decided = state;
    decided.decision = decision;
    states[state.id] = decided;
  }
  journal.push_back(std::move(*saved));
  return {};
}

quillmar::Result<void> PhotoStates::rotate(std::uint64_t id, bool right) {
  const auto found = states.find(id);
  if (found == states.end()) return quillmar::failure("Photo is unavailable");
  journal.push_back({found->second});
  // A turn to the left is three turns to the right.
  const int step = right ? 1 : 3;
  found->second.quarter_turns = static_cast<std::uint8_t>((found->second.quarter_turns + step) % 4);
  return {};
}

quillmar::Result<void> PhotoStates::undo() {
  if (journal.empty()) return quillmar::failure("Nothing to undo");
  std::vector<PhotoState> saved = std::move(journal.back());
  journal.pop_back();
  for (const auto& state : saved) states[state.id] = state;
  return {};
}

// ---- Opening and snapshots ---------------------------------------------------

quillmar::Result<void> Engine::open_folder(const std::string& path) {
  auto canonical = platform::canonical_path(path);
  if (!canonical) {
    return quillmar::failure(fmt::format("Cannot open {}: {}", catalog::display_text(path),
                                         platform::os_error_text(canonical.error())));
  }
  auto scanned = catalog::scan_folder(*canonical);
  if (!scanned) return quillmar::failure(std::move(scanned.error()));

  for (auto& photo : *scanned) {
    assert(!photo.files.empty() && "the scan gives every photo a file");
    // Ids are handed out in the order first files are first seen during the run.
    const auto [entry, added] = photo_ids.try_emplace(photo.files.front(), photo_ids.size());
    photo.id = entry->second;
    photo_states.states.try_emplace(photo.id, PhotoState{photo.id, 0, Decision::undecided});
  }
  folder = std::move(*canonical);
  photos = std::move(*scanned);
  return {};
}

std::vector<Photo> Engine::clone_photos() const { return photos; }

EngineSnapshot Engine::snapshot(std::optional<std::string> notice, bool checking_copies,
                                bool capture_times_final) const {
  EngineSnapshot result;
  result.photos = clone_photos();
  result.quarter_turns.reserve(result.photos.size());
  for (const auto& photo : result.photos) {
    const auto found = photo_states.states.find(photo.id);
    result.quarter_turns.push_back(found == photo_states.states.end() ? 0 : found->second.quarter_turns);
  }
  result.folder = folder;
  result.notice = std::move(notice);
  result.undo_depth = history.size();
  result.checking_copies = checking_copies;
  result.capture_times_final = capture_times_final;
  return result;
}

// ---- Rotate and undo ---------------------------------------------------------

namespace {

AwaitedFolder away_folder(std::string folder, std::string reason) {
  return AwaitedFolder{std::move(folder), AwaitedFolder::Verdict::away, std::move(reason)};
}

enum class Whereabouts { back_at_source, gone, unresolved, folder_away };

struct Found {
  Whereabouts where = Whereabouts::unresolved;
  AwaitedFolder away = {};  // folder_away: the folder that cannot be reached, and why
};

// Whether `entry` is in `folder`, or why the folder cannot be looked into: it is missing or no
// directory (renamed by another program, a card unplugged, a mount gone) or cannot be read.
std::expected<bool, std::string> look_into(const std::string& folder, const std::string& entry) {
  const auto metadata = platform::file_metadata(folder);
  if (!metadata) return std::unexpected(platform::os_error_text(metadata.error()));
  if (metadata->kind != platform::FileKind::directory)
    return std::unexpected(platform::os_error_text(platform::OsError{ENOTDIR}));
  const auto exists = platform::entry_exists(entry);
  if (!exists) return std::unexpected(platform::os_error_text(exists.error()));
  return *exists;
}

// Where the file of a move that could not be reversed is now. Only a missing entry in a folder
// that can be looked into counts as missing; anything unclear leaves the move for the user to
// resolve, and a folder that is away for its return.
Found whereabouts(const FileMove& move) {
  const std::string source_folder = platform::parent_folder(move.source).value_or("/");
  const auto at_source = look_into(source_folder, move.source);
  if (!at_source) return {Whereabouts::folder_away, away_folder(source_folder, at_source.error())};
  const auto at_destination = platform::entry_exists(move.destination);
  if (!at_destination || *at_destination) return {};
  if (*at_source) return {Whereabouts::back_at_source, {}};
  // A "keep" that the user removed has no entry; one that is there but leads nowhere, such as a
  // link to a drive that is away, may still hold the file.
  const std::string destination_folder = platform::parent_folder(move.destination).value_or("/");
  const auto folder_entry = platform::entry_exists(destination_folder);
  if (!folder_entry)
    return {Whereabouts::folder_away, away_folder(destination_folder, platform::os_error_text(folder_entry.error()))};
  if (*folder_entry) {
    if (const auto looked = look_into(destination_folder, move.destination); !looked)
      return {Whereabouts::folder_away, away_folder(destination_folder, looked.error())};
  }
  return {Whereabouts::gone, {}};
}

enum class Holding { nothing, step_file, other_file, unclear };

// What lies under the name of a moved file. Unnoted files are taken as they are found.
Holding holding(const std::string& path, const platform::FileIdentity* noted) {
  const auto exists = platform::entry_exists(path);
  if (!exists) return Holding::unclear;
  if (!*exists) return Holding::nothing;
  if (!noted) return Holding::step_file;
  const auto now = platform::file_identity(path);
  if (!now) return Holding::unclear;
  return same_file(*noted, *now) ? Holding::step_file : Holding::other_file;
}

// A photo folder that the undo must wait for, and the newest move out of it.
struct Waiting {
  std::string source;
  AwaitedFolder awaited;
};

enum class OtherPhotos { none_noted, as_listed, changed };

// Whether the folder still holds every file of the other photos that the step noted in it, the
// same file by its name as the listing saw it.
OtherPhotos other_photos_in(const MoveRecord& record, const std::string& folder) {
  bool noted = false;
  for (const auto& [path, listed] : record.other_photos) {
    if (platform::parent_folder(path) != folder) continue;
    const auto now = platform::file_identity(path);
    if (!now || !same_file(listed, *now)) return OtherPhotos::changed;
    noted = true;
  }
  return noted ? OtherPhotos::as_listed : OtherPhotos::none_noted;
}

// The look at one photo folder of the step, by the moves out of it, newest first: nothing when
// it is the step's own (MoveRecord says which evidence makes it so), else why the undo waits.
std::optional<AwaitedFolder> look_at_folder(const MoveRecord& record, const std::string& folder,
                                            const std::vector<const FileMove*>& moves) {
  using Verdict = AwaitedFolder::Verdict;
  const auto metadata = platform::file_metadata(folder);
  if (!metadata) return away_folder(folder, platform::os_error_text(metadata.error()));
  if (metadata->kind != platform::FileKind::directory)
    return away_folder(folder, platform::os_error_text(platform::OsError{ENOTDIR}));
  std::optional<std::string> other_file;  // the newest name that holds a file not the step's
  for (const FileMove* move : moves) {
    const auto noted_file = record.moved_files.find(move->destination);
    const platform::FileIdentity* noted = noted_file == record.moved_files.end() ? nullptr : &noted_file->second;
    const Holding moved = holding(move->destination, noted);
    const Holding returned = holding(move->source, noted);
    if (moved == Holding::step_file || returned == Holding::step_file) return std::nullopt;
    if (other_file) continue;
    if (moved == Holding::other_file)
      other_file = fmt::format("{} is not the file that was moved there", catalog::display_text(move->destination));
    else if (moved == Holding::nothing && returned == Holding::other_file)
      other_file = fmt::format("{} is not the file that was moved from there", catalog::display_text(move->source));
  }
  // Unknown when the step could not note the folder or it cannot be read now.
  std::optional<bool> seen_by_step;
  // Look-alike photos never outweigh a folder's node that creation times tell apart.
  bool node_told = false;
  if (const auto noted = record.photo_folders.find(folder); noted != record.photo_folders.end()) {
    if (const auto now = platform::file_identity(folder)) {
      seen_by_step = same_node(noted->second, *now);
      node_told = noted->second.birth && now->birth;
    }
  }
  if (seen_by_step == true) return std::nullopt;
  if (!node_told) {
    const OtherPhotos others = other_photos_in(record, folder);
    if (others == OtherPhotos::as_listed) return std::nullopt;
    // An edit where photos were taken away looks as another card does: nothing tells which.
    if (other_file && others == OtherPhotos::changed)
      return AwaitedFolder{folder, Verdict::untold, std::move(*other_file)};
  }
  if (other_file) return AwaitedFolder{folder, Verdict::another, std::move(*other_file)};
  if (seen_by_step == false)
    return AwaitedFolder{folder, Verdict::another, "none of the files moved out of that place is there"};
  return std::nullopt;
}

// Looks at every photo folder of the moves still to be reversed before any of them is made, so
// that nothing of another card or folder at the same place ever moves. In its own folder a file
// under one of the step's names is the user's, an edit or a file put back by hand, and comes back
// with the others. The first folder met, newest move first, that is not the step's own waits.
std::optional<Waiting> folder_to_wait_for(const MoveRecord& record) {
  struct Folder {
    std::string path;
    std::vector<const FileMove*> moves;  // newest first
  };
  std::vector<Folder> folders;  // as first met, newest move first
  for (auto move = record.moves.rbegin(); move != record.moves.rend(); ++move) {
    const std::string folder = platform::parent_folder(move->source).value_or("/");
    auto found = std::find_if(folders.begin(), folders.end(), [&](const Folder& f) { return f.path == folder; });
    if (found == folders.end()) found = folders.insert(folders.end(), Folder{folder, {}});
    found->moves.push_back(&*move);
  }
  for (const Folder& folder : folders) {
    if (auto awaited = look_at_folder(record, folder.path, folder.moves))
      return Waiting{folder.moves.front()->source, std::move(*awaited)};
  }
  return std::nullopt;
}

// Whether two names hold one file: a move cut short between its link and its unlink leaves the
// file at both, and the move back finishes it. Links are not followed, as the move back does not:
// a symbolic link to the file holds the name against it.
bool one_file(const std::string& first, const std::string& second) {
  return platform::two_links_of_one_file(first, second);
}

// The newest move whose file is still to come back to a name that another entry holds now: its
// undo would part the step's files at that name, so none of them moves. A query that fails
// counts as free and leaves the conflict to the move itself.
const FileMove* taken_old_place(const MoveRecord& record) {
  const auto taken = [](const std::string& path) { return platform::entry_exists(path).value_or(false); };
  for (auto move = record.moves.rbegin(); move != record.moves.rend(); ++move) {
    if (taken(move->destination) && taken(move->source) && !one_file(move->destination, move->source))
      return &*move;
  }
  return nullptr;
}

// Before any file moves back. A name that a failed call of the step or of an undo made goes
// while it is still as made. A file whose move was left unknown and that is found at its old
// place, the step's own file, is back: what its new name holds then is left as it is, in `left`,
// unless it is the file's own second link, which the move back finishes.
void settle_unknown_moves(MoveRecord& record, std::set<std::string, PathLess>& returned_files,
                          std::vector<FileMove>& left) {
  for (auto made = record.made_names.begin(); made != record.made_names.end();) {
    const auto move = std::find_if(record.moves.begin(), record.moves.end(), [&](const FileMove& m) {
      return m.destination == made->first || m.source == made->first;
    });
    if (move == record.moves.end()) {
      made = record.made_names.erase(made);
      continue;
    }
    const std::string& other_end = move->destination == made->first ? move->source : move->destination;
    const auto taken_back = platform::take_back_made_name(made->first, made->second, other_end);
    made = taken_back && *taken_back ? record.made_names.erase(made) : std::next(made);
  }
  std::erase_if(record.moves, [&](const FileMove& move) {
    if (!record.unsettled_moves.contains(move.destination)) return false;
    const auto noted = record.moved_files.find(move.destination);
    if (noted == record.moved_files.end() || holding(move.source, &noted->second) != Holding::step_file) return false;
    if (!platform::name_listed(move.source).value_or(false)) return false;
    if (one_file(move.destination, move.source)) return false;
    const auto at_new_name = platform::entry_exists(move.destination);
    if (!at_new_name) return false;
    if (*at_new_name) left.push_back(move);
    returned_files.insert(move.source);
    record.unsettled_moves.erase(move.destination);
    record.made_names.erase(move.destination);
    record.moved_files.erase(noted);
    return true;
  });
}

// "{destination} was left as it is: ..." for each new name that an unknown move may have made.
std::optional<std::string> left_names_message(const std::vector<FileMove>& left) {
  std::optional<std::string> message;
  for (const FileMove& move : left) {
    std::string line = fmt::format(
        "{} was left as it is: {} is back at its place, and nothing tells whether this is a second name of it or "
        "another program's file",
        catalog::display_text(move.destination), catalog::display_text(move.source));
    message = message ? *message + "\n" + line : line;
  }
  return message;
}

std::string conflict_message(const std::string& source, const std::string& error) {
  return fmt::format("Cannot restore {}: {}. Resolve the conflict and retry Undo.", catalog::display_text(source),
                     error);
}

std::string waiting_message(const std::string& source, const AwaitedFolder& awaited) {
  return fmt::format("Cannot restore {}: {}", catalog::display_text(source), awaited_folder_text(awaited));
}

// The files of one photo share their folder and their stem, as the scan grouped them.
std::string photo_key(const std::string& path) {
  return platform::join_path(platform::parent_folder(path).value_or(""), catalog::stem_key(path));
}

// "Cannot restore {source}: the file is gone from {destination}", with the count of
// the step's other lost files.
std::optional<std::string> lost_files_message(const std::vector<FileMove>& lost) {
  if (lost.empty()) return std::nullopt;
  // Reversed newest first: the step's first lost file is the last one met.
  const FileMove& first = lost.back();
  std::string message = fmt::format("Cannot restore {}: the file is gone from {}",
                                    catalog::display_text(first.source), catalog::display_text(first.destination));
  if (lost.size() == 2) message += " (and 1 more file of this step)";
  if (lost.size() > 2) message += fmt::format(" (and {} more files of this step)", lost.size() - 1);
  return message;
}

// True when `path` is `folder` or lies below it. Both are canonical (the open folder and the photo
// folders joined from it), so their text decides.
bool is_within(const std::string& path, const std::string& folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
}

// The photos of the list that are among `ids` or hold one of `files`, in list order.
std::vector<std::uint64_t> listed_among(const std::vector<Photo>& photos, const std::set<std::uint64_t>& ids,
                                        const std::set<std::string, PathLess>& files) {
  std::vector<std::uint64_t> found;
  for (const Photo& photo : photos) {
    const bool holds_file = std::any_of(photo.files.begin(), photo.files.end(),
                                        [&](const std::string& file) { return files.contains(file); });
    if (ids.contains(photo.id) || holds_file) found.push_back(photo.id);
  }
  return found;
}

}  // namespace

quillmar::Result<void> Engine::rotate(std::uint64_t id, bool right) {
  if (recovery_pending) return quillmar::failure("Finish recovery with Undo first.");
  const bool listed = std::any_of(photos.begin(), photos.end(), [&](const Photo& p) { return p.id == id; });
  if (!listed) return quillmar::failure("Photo no longer available");
  if (auto turned = photo_states.rotate(id, right); !turned) return turned;
  history.push_back(HistoryEntry{false, true});
  return {};
}

quillmar::Result<void> Engine::undo(std::vector<std::uint64_t>* brought_back) {
  if (brought_back) brought_back->clear();
  if (history.empty()) return quillmar::failure("Nothing to undo");
  const HistoryEntry entry = history.back();

  std::vector<FileMove> lost;
  std::vector<FileMove> left;  // new names of unknown moves left as they are
  const auto with_left = [&](std::string message) {
    const auto left_text = left_names_message(left);
    return quillmar::failure(left_text ? *left_text + "\n" + message : std::move(message));
  };
  // What the step decided, and the files this call put back: a photo whose first file was lost
  // comes back under another id.
  std::set<std::uint64_t> undone_ids;
  std::set<std::string, PathLess> returned_files;
  if (entry.moved) {
    assert(!move_journal.empty() && "a moving history entry owns a move record");
    MoveRecord& record = move_journal.back();
    undone_ids.insert(record.ids.begin(), record.ids.end());
    // Its folder may come back (a card put in again, a folder renamed back): wait for it.
    if (auto waiting = folder_to_wait_for(record)) {
      recovery_pending = true;
      std::string message = waiting_message(waiting->source, waiting->awaited);
      awaited_folder = std::move(waiting->awaited);
      return quillmar::failure(std::move(message));
    }
    settle_unknown_moves(record, returned_files, left);
    if (const FileMove* taken = taken_old_place(record)) {
      recovery_pending = true;
      awaited_folder.reset();
      return with_left(conflict_message(taken->source, platform::os_error_text(platform::OsError{EEXIST})));
    }
    // Newest move first; a move reversed by an earlier, failed attempt is not tried again.
    // A photo's moves lie side by side: a forced end of the program waits for the photo in hand.
    std::optional<platform::ForcedEndHold> hold;
    std::string held_photo;
    while (!record.moves.empty()) {
      const FileMove& move = record.moves.back();
      if (std::string photo = photo_key(move.source); !hold || photo != held_photo) {
        hold.reset();
        hold.emplace();
        held_photo = std::move(photo);
      }
      if (auto restored = move_back(move, record); !restored) {
        // What the user did by hand must not lock undo for the session: a file already
        // back at its place is done, and one gone from both places cannot come back.
        Found found = whereabouts(move);
        const Whereabouts where = found.where;
        if (where == Whereabouts::folder_away) {
          recovery_pending = true;
          std::string message = waiting_message(move.source, found.away);
          awaited_folder = std::move(found.away);
          return with_left(std::move(message));
        }
        if (where == Whereabouts::unresolved) {
          recovery_pending = true;
          awaited_folder.reset();
          return with_left(conflict_message(move.source, restored.error()));
        }
        if (where == Whereabouts::gone) lost.push_back(move);
        if (where == Whereabouts::back_at_source) returned_files.insert(move.source);
      } else {
        returned_files.insert(move.source);
      }
      record.moves.pop_back();
    }
    // Only empty folders go; one that the user has put files into stays, and so does the
    // folder open (the user may be looking into "keep") with every folder that holds it.
    for (auto folder_path = record.created_folders.rbegin(); folder_path != record.created_folders.rend();
         ++folder_path) {
      if (!folder || !is_within(*folder, *folder_path)) (void)platform::remove_empty_folder(*folder_path);
    }
    move_journal.pop_back();
  }
  if (entry.states_changed) {
    [[maybe_unused]] const auto restored = photo_states.undo();
    assert(restored && "a state-changing history entry owns a journal entry");
  }
  history.pop_back();
  recovery_pending = false;
  awaited_folder.reset();

  std::optional<std::string> message = lost_files_message(lost);
  if (const auto left_text = left_names_message(left)) message = message ? *left_text + "\n" + *message : *left_text;
  if (folder && !(closing && closing())) {
    // The folder open now, which after a folder change need not be the undone step's.
    if (auto relisted = list_again(); !relisted) {
      // The old list would show photos whose files may have left: show none.
      photos.clear();
      message = message ? *message + "\n" + relisted.error() : relisted.error();
    } else {
      if (brought_back) *brought_back = listed_among(photos, undone_ids, returned_files);
    }
  }
  if (message) return quillmar::failure(std::move(*message));
  return {};
}

}  // namespace engine
