// Path order and equality over path text, for the POSIX and Windows grammars.
#include "app/path_order.h"

#include <algorithm>
#include <cctype>

namespace catalog {
namespace {

// The separator rule split_path applies once a prefix has been taken off. Under POSIX a backslash
// is an ordinary name character; under Windows both slashes separate until `verbatim` is set.
struct Grammar {
  bool verbatim = false;  // only "\" separates, "." parts are kept
  PathGrammar kind;
  bool separates(char c) const {
    if (kind == PathGrammar::posix) return c == '/';
    return c == '\\' || (!verbatim && c == '/');
  }
};

bool is_separator_any(char c) { return c == '\\' || c == '/'; }

// Text up to the next separator.
std::string_view take_until(std::string_view text, bool (*separator)(char)) {
  // Without a separator the whole text is returned. The result is a view into the same buffer,
  // even when empty, which lets parse_prefix work out `consumed` from its data pointer.
  std::size_t end = 0;
  while (end < text.size() && !separator(text[end])) ++end;
  return text.substr(0, end);
}

bool is_backslash(char c) { return c == '\\'; }

bool is_drive(std::string_view text) {
  // The cast matters: isalpha is undefined for the negative values a plain char can have in UTF-8
  // text.
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// Parses a Windows prefix; sets `consumed` to its length.
std::optional<PathComponent> parse_prefix(std::string_view path, std::size_t& consumed) {
  // On success the views in the result point into `path`. The specific forms are tried before the
  // plain share, which would also match them.
  PathComponent prefix{ComponentKind::prefix};
  // Must come before the two-separator test below, which would read "\\?\C:\x" as server "?" with
  // share "C:".
  if (path.starts_with("\\\\?\\")) {
    std::string_view rest = path.substr(4);
    if (rest.starts_with("UNC\\")) {
      rest.remove_prefix(4);
      const std::string_view server = take_until(rest, is_backslash);
      std::string_view after = rest.substr(server.size());
      if (!after.empty()) after.remove_prefix(1);
      const std::string_view share = take_until(after, is_backslash);
      prefix.prefix_kind = PrefixKind::verbatim_unc;
      prefix.text = server;
      prefix.share = share;
      // The prefix ends where the share does: for "\\?\UNC\srv\pics\a" that is 16, leaving "\a"
      // for the caller.
      consumed = static_cast<std::size_t>(share.data() + share.size() - path.data());
      return prefix;
    }
    // The drive has to stand alone as a part. "\\?\C:x" is therefore no disk but a plain verbatim
    // prefix with the text "C:x".
    if (is_drive(rest) && (rest.size() == 2 || rest[2] == '\\')) {
      prefix.prefix_kind = PrefixKind::verbatim_disk;
      prefix.drive = upper(rest[0]);
      consumed = 6;
      return prefix;
    }
    prefix.prefix_kind = PrefixKind::verbatim;
    prefix.text = take_until(rest, is_backslash);
    consumed = 4 + prefix.text.size();
    return prefix;
  }
  if (path.starts_with("\\\\.\\") || path.starts_with("//./") || path.starts_with("\\\\./") ||
      path.starts_with("//.\\")) {
    prefix.prefix_kind = PrefixKind::device;
    prefix.text = take_until(path.substr(4), is_separator_any);
    consumed = 4 + prefix.text.size();
    return prefix;
  }
  if (path.size() >= 2 && is_separator_any(path[0]) && is_separator_any(path[1])) {
    const std::string_view rest = path.substr(2);
    const std::string_view server = take_until(rest, is_separator_any);
    // A server that fills the rest has no separator after it, and so no share; stopping here also
    // keeps the substr below in range. The path then has no prefix: "\\srv" splits into a root and
    // the name "srv".
    if (server.empty() || server.size() == rest.size()) return std::nullopt;
    const std::string_view share = take_until(rest.substr(server.size() + 1), is_separator_any);
    if (share.empty()) return std::nullopt;
    prefix.prefix_kind = PrefixKind::unc;
    prefix.text = server;
    prefix.share = share;
    consumed = static_cast<std::size_t>(share.data() + share.size() - path.data());
    return prefix;
  }
  // Only the two characters are consumed, so "C:x" becomes a prefix and a name, while "C:\x" has a
  // root between them.
  if (is_drive(path)) {
    prefix.prefix_kind = PrefixKind::disk;
    prefix.drive = upper(path[0]);
    consumed = 2;
    return prefix;
  }
  return std::nullopt;
}

std::strong_ordering compare_text(std::string_view a, std::string_view b) {
  // string_view compares with memcmp: unsigned bytes, the code-point order of UTF-8.
  const int result = a.compare(b);
  return result < 0 ? std::strong_ordering::less
                    : result > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::strong_ordering compare_components(const PathComponent& a, const PathComponent& b) {
  // The declaration order of ComponentKind decides here, so reordering that enum changes how paths
  // sort.
  if (a.kind != b.kind) return a.kind <=> b.kind;
  switch (a.kind) {
    case ComponentKind::root:
    case ComponentKind::current:
    case ComponentKind::parent:
      return std::strong_ordering::equal;
    case ComponentKind::name:
      return compare_text(a.text, b.text);
    case ComponentKind::prefix:
      break;
  }
  // Different prefix kinds are never equal, even for one drive: "\\?\C:" sorts before "C:".
  if (a.prefix_kind != b.prefix_kind) return a.prefix_kind <=> b.prefix_kind;
  switch (a.prefix_kind) {
    case PrefixKind::disk:
    case PrefixKind::verbatim_disk:
      return a.drive <=> b.drive;
    case PrefixKind::unc:
    case PrefixKind::verbatim_unc:
      if (auto order = compare_text(a.text, b.text); order != 0) return order;
      return compare_text(a.share, b.share);
    case PrefixKind::verbatim:
    case PrefixKind::device:
      return compare_text(a.text, b.text);
  }
  return std::strong_ordering::equal;
}

// The order of two POSIX paths read off their text in one pass, while every part met is a name:
// an empty, "." or ".." part, or a path that is empty, leaves it to the split. The paths of a
// listing always take this way.
std::optional<std::strong_ordering> compare_names(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return std::nullopt;
  const bool a_rooted = a.front() == '/', b_rooted = b.front() == '/';
  // A root comes before every other kind of component.
  if (a_rooted != b_rooted) return b_rooted <=> a_rooted;
  const auto is_name = [](std::string_view part) { return !part.empty() && part != "." && part != ".."; };
  std::size_t part = a_rooted ? 1 : 0;  // where the part in hand begins, in both
  std::size_t at = part;
  const std::size_t common = std::min(a.size(), b.size());
  // Walks the text both paths share. Each part completed on the way is checked once for both, and
  // `part` moves past its separator, so no slash lies between `part` and `at` afterwards.
  for (; at < common && a[at] == b[at]; ++at) {
    if (a[at] != '/') continue;
    if (!is_name(a.substr(part, at - part))) return std::nullopt;
    part = at + 1;
  }
  const auto part_in_hand = [&](std::string_view path) {
    // Searching from `at` is enough, as the text before it in this part holds no slash. A path
    // that ends in a slash gives an empty part here and goes to the split.
    return path.substr(part, std::min(path.find('/', at), path.size()) - part);
  };
  const std::string_view left = part_in_hand(a), right = part_in_hand(b);
  if (!is_name(left) || !is_name(right)) return std::nullopt;
  // Compares whole parts, not the bytes where the paths differ. For "a-b/x" and "a/x" the raw
  // bytes would put "-" before "/", but the parts "a-b" and "a" put "a/x" first.
  if (const int order = left.compare(right); order != 0) return order <=> 0;
  if (a.size() == b.size()) return std::strong_ordering::equal;
  // One path ends with this part: it comes first when the other has a further name.
  const std::string_view longer = a.size() > b.size() ? a : b;
  // Equal parts with unequal lengths mean the shorter path ended at `at` and the longer one has
  // its slash there, so the next part begins one further on.
  const std::size_t next = at + 1;
  // The further part may count for nothing: "a" and "a/" are equal once split, so only a real name
  // proves the longer path greater.
  if (!is_name(longer.substr(next, std::min(longer.find('/', next), longer.size()) - next))) return std::nullopt;
  return a.size() < b.size() ? std::strong_ordering::less : std::strong_ordering::greater;
}

}  // namespace

// Emits the prefix, then at most one root, then the parts from left to right. The components are
// views into `path`, so its text must outlive them.
std::vector<PathComponent> split_path(std::string_view path, PathGrammar grammar) {
  std::vector<PathComponent> components;
  Grammar rules{false, grammar};
  bool has_root = false;
  if (grammar == PathGrammar::windows) {
    std::size_t consumed = 0;
    if (auto prefix = parse_prefix(path, consumed)) {
      // Has to be set before the rest is split: after a verbatim prefix "/" belongs to a name and
      // "." stays a component.
      rules.verbatim = prefix->prefix_kind == PrefixKind::verbatim ||
                       prefix->prefix_kind == PrefixKind::verbatim_unc ||
                       prefix->prefix_kind == PrefixKind::verbatim_disk;
      // A share or device names a root of its own, so a trailing separator changes nothing.
      has_root = prefix->prefix_kind == PrefixKind::unc || prefix->prefix_kind == PrefixKind::device;
      components.push_back(*prefix);
      path.remove_prefix(consumed);
    }
  }
  // Takes one separator only. Further ones turn into empty parts, which the loop drops, so "//a"
  // and "/a" split alike under POSIX.
  if (!path.empty() && rules.separates(path[0])) {
    has_root = true;
    path.remove_prefix(1);
  }
  if (has_root) components.push_back(PathComponent{ComponentKind::root});

  bool first = true;
  while (!path.empty() || first) {
    std::size_t end = 0;
    while (end < path.size() && !rules.separates(path[end])) ++end;
    const std::string_view part = path.substr(0, end);
    path.remove_prefix(end < path.size() ? end + 1 : end);
    const bool was_first = first;
    first = false;
    // Doubled and trailing separators leave empty parts behind: "a//b/" yields just "a" and "b".
    // An empty path ends here on its first pass with no components.
    if (part.empty()) {
      if (path.empty()) break;
      continue;
    }
    if (part == ".") {
      // Outside verbatim paths "." survives only at the start of a path without a root: "./a"
      // keeps it, "a/./b" and "/./a" lose it.
      if (rules.verbatim || (was_first && !has_root))
        components.push_back(PathComponent{ComponentKind::current});
      continue;
    }
    // Kept rather than resolved against the name before it, so "a/../b" and "b" are different
    // paths.
    if (part == "..") {
      components.push_back(PathComponent{ComponentKind::parent});
      continue;
    }
    // The prefix kind is only a filler here, needed to reach `text` in the initializer; it is not
    // compared for names.
    components.push_back(PathComponent{ComponentKind::name, PrefixKind::disk, part});
  }
  return components;
}

std::strong_ordering compare_paths(std::string_view a, std::string_view b, PathGrammar grammar) {
  // Merging a large folder's capture times compares its paths millions of times.
  if (grammar == PathGrammar::posix) {
    if (const auto order = compare_names(a, b)) return *order;
  }
  const auto left = split_path(a, grammar);
  const auto right = split_path(b, grammar);
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_components(left[i], right[i]); order != 0) return order;
  }
  // All shared components are equal, so the path with fewer comes first: a folder sorts before
  // what it contains.
  return left.size() <=> right.size();
}

bool paths_equal(std::string_view a, std::string_view b, PathGrammar grammar) {
  // Equality follows the components and not the text, so "a//b/" equals "a/b".
  return compare_paths(a, b, grammar) == 0;
}

std::optional<std::string_view> file_name(std::string_view path, PathGrammar grammar) {
  const auto components = split_path(path, grammar);
  if (components.empty() || components.back().kind != ComponentKind::name) return std::nullopt;
  // A view into `path`, valid only as long as its text. A trailing separator does not hide the
  // name: "a/b/" gives "b".
  return components.back().text;
}

}  // namespace catalog
