// Names of the settings file's temporary file and of the copy kept of a refused file, and the
// removal of temporary files that ended runs left.
#include "app/settings_copies.h"

#include <fmt/format.h>

#include "app/leftover_temporaries.h"
#include "platform/files.h"
#include "platform/listing.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace settings {

std::string temporary_prefix(const std::string& path) {
  const std::string_view name = platform::name_of(path);
  const std::string_view folder = std::string_view(path).substr(0, path.size() - name.size());
  return fmt::format("{}{}.{}", folder, platform::stem_of(name), platform::process_id());
}

void remove_leftover_temporaries(const std::string& path) {
  const std::string target = platform::final_link_target(path).value_or(path);
  const std::string folder = platform::parent_folder(target).value_or(".");
  const std::string_view stem = platform::stem_of(platform::name_of(target));
  auto listing = platform::DirectoryListing::open(folder);
  if (!listing) return;
  for (auto next = listing->next(); next && *next; next = listing->next()) {
    const platform::DirectoryEntry& item = **next;
    if (item.kind != platform::EntryKind::file) continue;
    if (auto writer = leftovers::temporary_writer(item.name, stem))
      leftovers::remove_if_leftover(platform::join_path(folder, item.name), *writer);
  }
}

std::string described(const std::string& path, const std::string& target) {
  if (target == path) return path;
  return fmt::format("{} (a link to {})", path, target);
}

std::pair<std::string, std::string> kept_copy_name(const std::string& target) {
  const auto extension = platform::split_name(platform::name_of(target)).extension;
  if (!extension) return {target + ".invalid", ""};
  const std::size_t dot = target.size() - extension->size() - 1;
  return {target.substr(0, dot) + ".invalid", target.substr(dot)};
}

// A run that ended before its save (killed, a crash, a power cut) left the bad file, and
// each later start would copy it once more until no name is left.
std::optional<std::string> earlier_copy(const std::string& prefix, const std::string& suffix,
                                        std::string_view bytes) {
  for (int attempt = 0; attempt < platform::fresh_name_count; ++attempt) {
    std::string name = platform::fresh_file_name(prefix, suffix, attempt);
    auto file = platform::ReadFile::open_no_follow(name);
    if (!file) continue;
    auto metadata = file->metadata();
    if (!metadata || metadata->kind != platform::FileKind::file || metadata->size != bytes.size()) continue;
    auto held = file->read_to_end(bytes.size());
    if (held && *held == bytes) return name;
  }
  return std::nullopt;
}

}  // namespace settings
