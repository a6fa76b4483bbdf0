// Texture keys and the loaders' priority queue.
//
// Threads: the key order is pure. push_request and pop_request run with LoaderShared::mutex held,
// by the GUI thread (push) and the loaders (pop).
#include "ui/textures.h"

#include <algorithm>

namespace textures {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Walks a path's components without allocating. A leading separator is the root component; a
// leading "." is kept; later "." components and empty ones between separators are skipped.
class ComponentReader {
 public:
  // `start` is 0 or just after a separator: the reader goes on as it would have from there.
  ComponentReader(std::string_view path, std::size_t start) : path_(path), position_(start) {}

  enum class Kind : std::uint8_t { root, current, name };
  struct Component {
    Kind kind;
    std::string_view text;
  };

  std::optional<Component> next() {
    if (position_ == 0 && !path_.empty()) {
      if (is_separator(path_[0])) {
        skip_separators();
        return Component{Kind::root, {}};
      }
      const std::string_view first = read_name();
      if (first == ".") return Component{Kind::current, first};
      return Component{Kind::name, first};
    }
    while (position_ < path_.size()) {
      skip_separators();
      if (position_ >= path_.size()) break;
      const std::string_view name = read_name();
      if (name == ".") continue;
      return Component{Kind::name, name};
    }
    return std::nullopt;
  }

 private:
  void skip_separators() {
    while (position_ < path_.size() && is_separator(path_[position_])) ++position_;
  }
  std::string_view read_name() {
    const std::size_t begin = position_;
    while (position_ < path_.size() && !is_separator(path_[position_])) ++position_;
    if (position_ == begin) ++position_;  // never stall
    return path_.substr(begin, position_ - begin);
  }

  std::string_view path_;
  std::size_t position_ = 0;
};

std::weak_ordering compare_bytes(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? std::weak_ordering::less : std::weak_ordering::greater;
  }
  return a.size() <=> b.size();
}

// Where two paths' components can start to differ: after the last separator of their common
// bytes. Everything before it reads as the same components in both, and the grid's keys share
// their folder, so the walk starts late.
std::size_t shared_component_end(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < common && a[i] == b[i]; ++i) {
    if (is_separator(a[i])) start = i + 1;
  }
  return start;
}

}  // namespace

std::weak_ordering compare_key_paths(std::string_view a, std::string_view b) {
  if (a == b) return std::weak_ordering::equivalent;
  const std::size_t start = shared_component_end(a, b);
  ComponentReader left(a, start);
  ComponentReader right(b, start);
  for (;;) {
    const auto x = left.next();
    const auto y = right.next();
    if (!x || !y) return static_cast<bool>(x) <=> static_cast<bool>(y);
    if (x->kind != y->kind) return x->kind <=> y->kind;
    if (const auto order = compare_bytes(x->text, y->text); order != 0) return order;
  }
}

std::weak_ordering operator<=>(const TextureKeyView& a, const TextureKeyView& b) {
  if (const auto order = compare_key_paths(a.path, b.path); order != 0) return order;
  return a.size <=> b.size;
}

bool ranks_below(const LoadRequest& a, const LoadRequest& b) {
  if (a.priority != b.priority) return a.priority < b.priority;
  return a.sequence > b.sequence;
}

void push_request(LoaderShared& shared, LoadRequest request) {
  shared.queue.push_back(std::move(request));
  std::push_heap(shared.queue.begin(), shared.queue.end(), ranks_below);
}

std::optional<LoadRequest> pop_request(LoaderShared& shared) {
  if (shared.queue.empty()) return std::nullopt;
  std::pop_heap(shared.queue.begin(), shared.queue.end(), ranks_below);
  LoadRequest best = std::move(shared.queue.back());
  shared.queue.pop_back();
  return best;
}

std::pair<ResultSender, ResultReceiver> make_result_channel() {
  return quillmar::make_bounded_channel<LoadResult>(result_channel_capacity);
}

}  // namespace textures
