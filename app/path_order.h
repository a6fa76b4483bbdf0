#pragma once
// Path order and path equality: paths compared component by component, names by
// code point (the unsigned byte order of UTF-8), letter case counting, drive
// letters without regard to case. Every ordering or matching of paths uses these.
//
// Two grammars: the native POSIX one, and the Windows one (drive, share, device
// and "\\?\" prefixes), which stored paths from other systems may use.
// Pure functions; any thread.
#include <compare>
#include <optional>
#include <string_view>
#include <vector>

namespace catalog {

enum class PathGrammar { posix, windows };
inline constexpr PathGrammar native_grammar = PathGrammar::posix;

enum class ComponentKind { prefix, root, current, parent, name };  // in this order

// Windows prefix kinds, in their order.
enum class PrefixKind { verbatim, verbatim_unc, verbatim_disk, device, unc, disk };

struct PathComponent {
  ComponentKind kind;
  PrefixKind prefix_kind = PrefixKind::disk;  // prefixes only
  std::string_view text = {};                 // name; verbatim or device prefix text; server
  std::string_view share = {};                // unc and verbatim_unc prefixes
  char drive = 0;                             // disk prefixes, upper case
};

std::vector<PathComponent> split_path(std::string_view path, PathGrammar grammar = native_grammar);

std::strong_ordering compare_paths(std::string_view a, std::string_view b,
                                   PathGrammar grammar = native_grammar);
bool paths_equal(std::string_view a, std::string_view b, PathGrammar grammar = native_grammar);
inline bool path_less(std::string_view a, std::string_view b) { return compare_paths(a, b) < 0; }

// The last component when it is a name; nothing for a root, prefix, "." or "..".
std::optional<std::string_view> file_name(std::string_view path, PathGrammar grammar = native_grammar);

}  // namespace catalog
