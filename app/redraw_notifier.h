#pragma once
// RedrawNotifier: asks the user interface to draw a new frame at once. Shared,
// reference-counted and callable from any thread; the engine thread calls it after
// every snapshot it sends.
#include <functional>
#include <memory>

namespace quillmar {

using RedrawNotifier = std::shared_ptr<const std::function<void()>>;

}  // namespace quillmar
