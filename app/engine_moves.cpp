// Keep and reject: the one operation that moves photo files. A file is never
// replaced or deleted; a photo whose move fails is rolled back, and a step that
// leaves files moved is journaled so that undo can finish it. A step whose files
// are not those listed moves nothing. Engine thread only.
#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <set>

#include "app/catalog.h"
#include "app/engine.h"
#include "app/same_file.h"
#include "platform/end_signals.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace engine {
namespace {

// Any entry holds its name, also a link that leads nowhere; a failed query counts as free.
bool name_taken(const std::string& path) { return platform::entry_exists(path).value_or(false); }

// Creates the target folder one level deep. An existing directory, or a link to
// one, is used as it is and not recorded, so undo never removes a folder it did
// not make.
quillmar::Result<void> ensure_target_folder(const std::string& target, MoveRecord& record) {
  auto created = platform::create_folder(target);
  if (created) {
    record.created_folders.push_back(target);
    return {};
  }
  if (created.error().code == EEXIST) {
    const auto metadata = platform::file_metadata(target);
    if (metadata && metadata->kind == platform::FileKind::directory) return {};
  }
  return quillmar::failure(fmt::format("Could not create the folder {}: {}", catalog::display_text(target),
                                       platform::os_error_text(created.error())));
}

// Notes what the undo needs to know a file or folder again, once per step. One that cannot be
// read goes unnoted: its undo then takes what it finds there.
void note_identity(const std::string& path, std::map<std::string, platform::FileIdentity>& noted) {
  if (noted.contains(path)) return;
  if (auto identity = platform::file_identity(path)) noted.emplace(path, std::move(*identity));
}

// The system's text, and where to look for the file when the file system may have moved it in part.
std::string move_failure_text(const platform::MoveError& error, const std::string& source,
                              const std::string& destination) {
  if (error.file_in_place) return platform::os_error_text(error);
  return fmt::format(
      "{}; the file system may have done part of the move, so nothing was removed: look for the file at {} and {}",
      platform::os_error_text(error), catalog::display_text(source), catalog::display_text(destination));
}

struct PhotoOutcome {
  bool completed = false;
  std::optional<std::string> message;
};

// Moves every file of one photo; on a failed move, rolls this photo's own moves
// back, newest first. Moves that cannot be rolled back stay in `record.moves`, and so do all of
// them, the failed one included, when the file system may have made that move in whole or in part,
// also when it is the photo's first.
PhotoOutcome move_photo(const Photo& photo, bool reject, MoveRecord& record) {
  if (photo.files.empty()) return {false, "Empty photo group"};
  const auto parent = platform::parent_folder(photo.files.front());
  if (!parent) return {false, "Photo has no parent folder"};
  const std::string target = platform::join_path(*parent, reject ? "rejected" : "keep");
  if (auto ready = ensure_target_folder(target, record); !ready) return {false, std::move(ready.error())};
  note_identity(*parent, record.photo_folders);
  auto destinations = free_destination_names(photo, target);
  if (!destinations) return {false, std::move(destinations.error())};

  // A forced end of the program waits for the photo in hand: its files, rollback included.
  const platform::ForcedEndHold hold;
  const std::size_t first_move = record.moves.size();
  for (std::size_t i = 0; i < photo.files.size(); ++i) {
    const std::string& source = photo.files[i];
    const std::string& destination = (*destinations)[i];
    // Read before the move, which keeps all of it: after a failed call that the file system carried
    // out, a look at the new name may still show what was there before.
    auto identity = platform::file_identity(source);
    auto moved = platform::rename_no_replace(source, destination);
    if (moved) {
      record.moves.push_back(FileMove{source, destination});
      if (identity) record.moved_files.emplace(destination, std::move(*identity));
      continue;
    }
    std::string message = fmt::format("Could not move {}: {}", catalog::display_text(source),
                                      move_failure_text(moved.error(), source, destination));
    if (!moved.error().file_in_place) {
      // The file may be at either name, or under both, whichever file of the photo it is: the step
      // holds it, so that the undo brings it back beside the others once the file system answers.
      // Moving the others back now could part the photo. The undo takes a file it finds at its old
      // place as back already, and a second link of its own at the new name as one to take back.
      record.moves.push_back(FileMove{source, destination});
      if (identity) record.moved_files.emplace(destination, std::move(*identity));
      record.unsettled_moves.insert(destination);
      if (moved.error().made) record.made_names.insert_or_assign(destination, *moved.error().made);
      return {false, message + ". Recovery pending: the photo's files stay where they are. Use Undo to bring them "
                               "back."};
    }
    while (record.moves.size() > first_move) {
      const FileMove& done = record.moves.back();
      if (auto back = move_back(done, record); !back) {
        message += fmt::format(". Recovery pending for {}: {}. Use Undo to retry.",
                               catalog::display_text(done.destination), back.error());
        break;
      }
      record.moved_files.erase(done.destination);
      record.moves.pop_back();
    }
    return {false, std::move(message)};
  }
  return {true, std::nullopt};
}

// A file of the photos that is not the one listed any more: the first one gone from its name, or
// else the first one that is another file now. A file whose identity was not read with the listing,
// or cannot be read now, is taken as it is: its move says what is wrong.
struct ChangedFile {
  std::string path;
  bool gone = false;
};
std::optional<ChangedFile> changed_file(const std::vector<Photo>& photos) {
  std::optional<ChangedFile> changed;
  for (const Photo& photo : photos) {
    if (photo.identities.size() != photo.files.size()) continue;
    for (std::size_t i = 0; i < photo.files.size(); ++i) {
      if (!photo.identities[i]) continue;
      const auto now = platform::file_identity(photo.files[i]);
      if (!now && (now.error().code == ENOENT || now.error().code == ENOTDIR)) return ChangedFile{photo.files[i], true};
      if (!changed && now && !is_listed_file(*photo.identities[i], *now)) changed = ChangedFile{photo.files[i], false};
    }
  }
  return changed;
}

// Notes a few files of the other photos of each folder of the step as the listing saw them: where
// no creation time tells the folder's node, a folder that still holds them as they were is the
// step's own.
void note_other_photos(const std::vector<Photo>& photos, const std::vector<Photo>& selected, MoveRecord& record) {
  constexpr std::size_t files_per_folder = 8;
  std::map<std::string, std::size_t> wanted;  // folder -> files still to note
  std::set<std::uint64_t> step_ids;
  for (const Photo& photo : selected) {
    step_ids.insert(photo.id);
    if (const auto parent = photo.files.empty() ? std::nullopt : platform::parent_folder(photo.files.front()))
      wanted.emplace(*parent, files_per_folder);
  }
  std::size_t open = wanted.size();
  for (const Photo& photo : photos) {
    if (open == 0) break;
    if (step_ids.contains(photo.id) || photo.files.empty() || photo.identities.size() != photo.files.size()) continue;
    const auto parent = platform::parent_folder(photo.files.front());
    const auto folder = parent ? wanted.find(*parent) : wanted.end();
    if (folder == wanted.end() || folder->second == 0) continue;
    for (std::size_t i = 0; i < photo.files.size() && folder->second > 0; ++i) {
      if (!photo.identities[i]) continue;
      record.other_photos.emplace(photo.files[i], *photo.identities[i]);
      if (--folder->second == 0) --open;
    }
  }
}

// Lists the open folder again, with its capture times, after `file` was found changed or gone:
// the grid then shows what is there now. The message of the step, which moved nothing.
std::string list_again_after_change(Engine& engine, const ChangedFile& file) {
  const std::string name = catalog::display_text(catalog::file_name(file.path).value_or(file.path));
  std::string message = file.gone ? fmt::format("{} has left the folder since it was listed", name)
                                  : fmt::format("{} changed since the folder was listed", name);
  if (!engine.folder || (engine.closing && engine.closing())) return message + "; nothing was moved";
  if (auto relisted = engine.list_again(); !relisted) {
    // The old list would show photos that are not there: show none.
    engine.photos.clear();
    return message + "; nothing was moved.\n" + relisted.error();
  }
  return message + "; it is listed again: decide again";
}

}  // namespace

quillmar::Result<void> move_file(const std::string& source, const std::string& destination) {
  auto moved = platform::rename_no_replace(source, destination);
  if (!moved) return quillmar::failure(move_failure_text(moved.error(), source, destination));
  return {};
}

quillmar::Result<void> move_back(const FileMove& move, MoveRecord& record) {
  auto moved = platform::rename_no_replace(move.destination, move.source);
  if (moved) return {};
  if (!moved.error().file_in_place && moved.error().made)
    record.made_names.insert_or_assign(move.source, *moved.error().made);
  return quillmar::failure(move_failure_text(moved.error(), move.destination, move.source));
}

quillmar::Result<std::vector<Photo>> selected_photos(const std::vector<Photo>& photos,
                                                     const std::vector<std::uint64_t>& ids) {
  // Ordered by id in one flat allocation: every command rebuilds it over the whole list.
  std::vector<std::pair<std::uint64_t, const Photo*>> by_id;
  by_id.reserve(photos.size());
  for (const auto& photo : photos) by_id.emplace_back(photo.id, &photo);
  std::sort(by_id.begin(), by_id.end());
  std::vector<Photo> selected;
  selected.reserve(ids.size());
  for (const auto id : ids) {
    const auto found = std::lower_bound(by_id.begin(), by_id.end(), std::pair<std::uint64_t, const Photo*>(id, nullptr));
    if (found == by_id.end() || found->first != id) return quillmar::failure("Photo no longer available");
    selected.push_back(*found->second);
  }
  return selected;
}

quillmar::Result<std::vector<std::string>> free_destination_names(const Photo& photo,
                                                                  const std::string& target_folder) {
  std::vector<platform::NameParts> names;
  names.reserve(photo.files.size());
  for (const auto& file : photo.files) {
    const auto name = catalog::file_name(file);
    if (!name) return quillmar::failure("Invalid file name");
    names.push_back(platform::split_name(*name));
  }
  // One suffix for every file, so the files of one photo keep matching names.
  constexpr std::uint32_t last_suffix = std::numeric_limits<std::uint32_t>::max() - 1;
  std::vector<std::string> candidates(photo.files.size());
  for (std::uint32_t n = 0;; ++n) {
    bool taken = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const platform::NameParts& parts = names[i];
      if (n == 0) {
        candidates[i] = platform::join_path(target_folder, *catalog::file_name(photo.files[i]));
      } else {
        if (parts.stem.empty()) return quillmar::failure("Invalid file stem");
        std::string name = fmt::format("{}_{}", parts.stem, n);
        if (parts.extension) name += fmt::format(".{}", *parts.extension);
        candidates[i] = platform::join_path(target_folder, name);
      }
      // A name that cannot be queried counts as free: the move never replaces, so
      // such a name makes the move fail instead.
      if (name_taken(candidates[i])) taken = true;
    }
    if (!taken) return candidates;
    if (n == last_suffix) return quillmar::failure("No available destination name");
  }
}

quillmar::Result<void> Engine::decide(const std::vector<std::uint64_t>& ids, bool reject) {
  if (recovery_pending) {
    std::string refusal = "Use Undo to finish recovering the previous operation first.";
    // The undo's own message is gone from the screen by now: say again what it waits for.
    if (awaited_folder) {
      std::string found = awaited_folder_text(*awaited_folder);
      found.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(found.front())));
      refusal += " " + found;
    }
    return quillmar::failure(std::move(refusal));
  }
  if (ids.empty() || has_repeated_id(ids)) return quillmar::failure("Empty or repeated selection");
  auto selected = selected_photos(photos, ids);
  if (!selected) return quillmar::failure(std::move(selected.error()));
  for (const auto id : ids) {
    const auto state = photo_states.states.find(id);
    if (state == photo_states.states.end() || state->second.decision != Decision::undecided)
      return quillmar::failure("Photo already sorted");
  }
  // Every photo of the step before any file moves: another card at the same place, or names
  // swapped by hand, must not have one of its files moved for a picture of another.
  if (const auto changed = changed_file(*selected)) return quillmar::failure(list_again_after_change(*this, *changed));

  MoveRecord record;
  note_other_photos(photos, *selected, record);
  std::vector<std::uint64_t> completed;
  std::optional<std::string> message;
  // The first photo that fails ends the step; photos completed before it stay moved.
  for (const auto& photo : *selected) {
    // Never between the files of one photo, so no RAW+JPEG pair is left split.
    if (!record.ids.empty() && closing && closing()) break;
    PhotoOutcome outcome = move_photo(photo, reject, record);
    if (!outcome.completed) {
      message = std::move(outcome.message);
      break;
    }
    record.ids.push_back(photo.id);
    completed.push_back(photo.id);
  }

  const bool journaled = !record.moves.empty();
  if (journaled) {
    move_journal.push_back(std::move(record));
  } else {
    for (auto folder_path = record.created_folders.rbegin(); folder_path != record.created_folders.rend();
         ++folder_path)
      (void)platform::remove_empty_folder(*folder_path);
  }
  if (!completed.empty()) {
    [[maybe_unused]] const auto marked = photo_states.mark_decided(completed, reject);
    assert(marked && "the checks above ensured undecided, distinct ids");
  }
  if (journaled) history.push_back(HistoryEntry{true, !completed.empty()});
  const std::set<std::uint64_t> done(completed.begin(), completed.end());
  std::erase_if(photos, [&](const Photo& photo) { return done.contains(photo.id); });

  recovery_pending = message && journaled;
  if (message) return quillmar::failure(std::move(*message));
  return {};
}

}  // namespace engine
