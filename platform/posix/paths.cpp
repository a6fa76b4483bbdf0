// POSIX paths: '/' is the one separator.
#include "platform/paths.h"

namespace platform {

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path.append(folder);
  // An empty folder gives the bare name, not a path from the root.
  if (!folder.empty() && folder.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::string_view name_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// "a/b" gives "a", "/a" gives "/", and a path without a slash gives nothing.
std::optional<std::string> parent_folder(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return std::nullopt;
  if (slash == 0) return std::string("/");
  return std::string(path.substr(0, slash));
}

NameParts split_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // A leading dot starts no extension, so ".profile" is all stem; "a.tar.gz" splits into "a.tar"
  // and "gz".
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string_view stem_of(std::string_view name) {
  // Splitting at the last dot would leave only ".".
  if (name == "..") return name;
  return split_name(name).stem;
}

}  // namespace platform
