#pragma once
// Names and paths as text: a folder and a name joined, a path's folder, a name's stem and
// extension. Nothing here touches a file. Pure functions; any thread.
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The folder and the name with one separator between them; none is added after a folder
// that ends in one, and an empty folder gives the bare name (a path relative to here).
std::string join_path(std::string_view folder, std::string_view name);

// The path's last component: all after its last separator, the whole path without one.
std::string_view name_of(std::string_view path);

// The folder that holds the path's last component: the root for a path just below it,
// nothing for a bare name.
std::optional<std::string> parent_folder(std::string_view path);

struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;  // may be empty ("photo.")
};

// A file name split at its last "."; a name without one, or whose only "." is its first
// character, is all stem. Twins are told by this stem, and a moved file keeps this extension.
NameParts split_name(std::string_view name);

// The name up to its last ".", as the keeper order of exact copies and the settings' temporary
// names take it: split_name's stem, except that ".." is all stem (split_name gives "." and an
// empty extension).
std::string_view stem_of(std::string_view name);

}  // namespace platform
