// Loading and saving the settings file: bounded reads, saves through a temporary file and
// one rename, links followed to the file they end at, and the copy kept of a refused file.
#include <cerrno>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "app/settings.h"
#include "app/settings_copies.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace settings {

using quillmar::failure;

Settings Settings::load(const std::string& path) { return load_checked(path).settings; }

Settings::Loaded Settings::load_checked(const std::string& path) {
  auto unreadable = [](std::string reason) {
    Loaded loaded;
    loaded.outcome = Loaded::Outcome::unreadable;
    loaded.reason = std::move(reason);
    return loaded;
  };
  constexpr std::string_view not_regular = "not a regular file";
  const std::string too_large = fmt::format("larger than {} MiB", max_file_bytes >> 20);
  // Opened without blocking, so a pipe by that name cannot hold up the start; the kind
  // is then read from the open file, so no name swapped in meanwhile is read instead.
  auto file = platform::ReadFile::open(path);
  if (!file) {
    const int code = file.error().code;
    // Nothing there, so nothing to lose: a save may write the file.
    if (code == ENOENT || code == ENOTDIR) return {};
    if (code == EISDIR) return unreadable(std::string(not_regular));
    return unreadable(platform::os_error_text(file.error()));
  }
  auto metadata = file->metadata();
  if (!metadata) return unreadable(platform::os_error_text(metadata.error()));
  if (metadata->kind != platform::FileKind::file) return unreadable(std::string(not_regular));
  if (metadata->size > max_file_bytes) return unreadable(too_large);
  // A file that grows while it is read is bounded too.
  auto bytes = file->read_to_end(max_file_bytes);
  if (!bytes) {
    if (bytes.error().code == EFBIG) return unreadable(too_large);
    return unreadable(platform::os_error_text(bytes.error()));
  }
  auto parsed = parse_checked(*bytes);
  Loaded loaded;
  if (parsed) {
    loaded.settings = std::move(*parsed);
    return loaded;
  }
  loaded.outcome = Loaded::Outcome::refused;
  loaded.reason = std::move(parsed.error());
  loaded.bytes = std::move(*bytes);
  loaded.permissions = metadata->permissions;
  return loaded;
}

quillmar::Result<void> Settings::save(const std::string& path) const {
  if (const auto folder = platform::parent_folder(path); folder && *folder != "/") {
    if (auto made = platform::create_folders(*folder); !made)
      return failure(fmt::format("{}: {}", path, platform::os_error_text(made.error())));
  }
  // A settings file linked from elsewhere (a dotfile manager's) is replaced where the
  // link ends, so the link stays a link. A link into a missing folder fails: no folder
  // is made through a link.
  auto target = platform::final_link_target(path);
  if (!target) return failure(fmt::format("{}: {}", path, platform::os_error_text(target.error())));
  const std::string where = described(path, *target);
  // A new file gets the default permissions; a replaced one keeps its own.
  std::optional<std::uint32_t> permissions;
  if (auto metadata = platform::file_metadata(*target)) {
    if (metadata->kind != platform::FileKind::file) return failure(fmt::format("{} is not a regular file", where));
    permissions = metadata->permissions;
  }

  const std::string text = to_text();

  // Created afresh, never opened through a link planted at its name.
  auto temporary =
      platform::write_fresh_file(temporary_prefix(*target), ".tmp", std::as_bytes(std::span(text)), permissions);
  if (!temporary) return failure(fmt::format("{}: {}", where, platform::os_error_text(temporary.error())));

  if (auto renamed = platform::rename_replace(*temporary, *target); !renamed) {
    (void)platform::remove_file(*temporary);
    return failure(fmt::format("{}: {}", where, platform::os_error_text(renamed.error())));
  }
  return {};
}

namespace {

StartupSettings load_for_run(const std::string& path) {
  Settings::Loaded loaded = Settings::load_checked(path);
  StartupSettings startup{std::move(loaded.settings), std::nullopt, std::nullopt};
  if (loaded.outcome == Settings::Loaded::Outcome::taken) return startup;
  auto target = platform::final_link_target(path);
  const std::string where = target ? described(path, *target) : path;
  const std::string not_read = fmt::format("Settings not read: {}: {}.", where, loaded.reason);
  constexpr std::string_view defaults = "the default settings are in use.";

  if (loaded.outcome == Settings::Loaded::Outcome::unreadable) {
    startup.notice = fmt::format("{} The file is left as it is, and this run does not save over it; {}", not_read,
                                 defaults);
    startup.save_refusal =
        fmt::format("{}: not saved over, since it could not be read at start: {}", where, loaded.reason);
    return startup;
  }
  // The bytes that were read, not the file once more: they are what the user saw refused.
  auto keep_copy = [&]() -> std::expected<std::string, platform::OsError> {
    if (!target) return std::unexpected(target.error());
    const auto [prefix, suffix] = kept_copy_name(*target);
    if (auto earlier = earlier_copy(prefix, suffix, loaded.bytes)) return *earlier;
    return platform::write_fresh_file(prefix, suffix, std::as_bytes(std::span(loaded.bytes)), loaded.permissions);
  };
  const auto copy = keep_copy();
  if (copy) {
    startup.notice = fmt::format("{} A copy of the file is kept as {}; {}", not_read, *copy, defaults);
    return startup;
  }
  const std::string error = platform::os_error_text(copy.error());
  startup.notice = fmt::format(
      "{} No copy of it could be made ({}), so the file is left as it is, and this run does not save over it; {}",
      not_read, error, defaults);
  startup.save_refusal =
      fmt::format("{}: not saved over, since no copy of it could be made at start: {}", where, error);
  return startup;
}

}  // namespace

StartupSettings load_at_start(const std::string& path) {
  StartupSettings startup = load_for_run(path);
  remove_leftover_temporaries(path);
  return startup;
}

}  // namespace settings
