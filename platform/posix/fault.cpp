/*
 * Makes chosen file system calls fail on demand and keeps the out-of-date answers such a failure
 * can leave behind. `inject` sets up one slot per operation, and each `take_call` or `take` on it
 * uses up a skip or a failure. When a fault has the call carried out all the same, the caller
 * stores what a path held before it, and later looks or listings get that answer until `clear`.
 * The rename hook stands apart: `clear` leaves it set.
 */
#include "platform/fault.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace platform::fault {
namespace {

// Guarded by `mutex`; `armed` lets unarmed calls skip the lock.
struct Slot {
  int skip = 0;
  int remaining = 0;
  int error = 0;
  Effect effect = Effect::none;
};
std::mutex mutex;
std::array<Slot, operation_count> slots;
std::atomic<bool> armed{false};
// Guarded by `mutex`; looked into only while armed.
std::map<std::string, Look> unseen;
std::map<std::string, Look> stale;
// Guarded by `mutex`; called outside it, as a hook may block for as long as the test wants.
std::shared_ptr<const std::function<void(const std::string&)>> rename_hook;
std::atomic<bool> hooked{false};

}  // namespace

// Replaces whatever the slot still held. With `skip` 1 and `count` 2, the first call passes, the
// next two fail and the fourth passes again.
void inject(Operation operation, int count, int error, int skip, Effect effect) {
  std::lock_guard lock(mutex);
  slots[static_cast<int>(operation)] = Slot{skip, count, error, effect};
  armed.store(true, std::memory_order_release);
}

void clear() {
  std::lock_guard lock(mutex);
  slots = {};
  unseen.clear();
  stale.clear();
  armed.store(false, std::memory_order_release);
}

std::optional<Injected> take_call(Operation operation) {
  if (!armed.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mutex);
  Slot& slot = slots[static_cast<int>(operation)];
  if (slot.skip > 0) {
    --slot.skip;
    return std::nullopt;
  }
  if (slot.remaining <= 0) return std::nullopt;
  --slot.remaining;
  return Injected{slot.error, slot.effect};
}

// Uses up a call just as `take_call` does, but drops the effect, so the caller learns only the
// error.
std::optional<int> take(Operation operation) {
  if (auto injected = take_call(operation)) return injected->error;
  return std::nullopt;
}

void keep_unseen(const std::string& path, Look look) {
  std::lock_guard lock(mutex);
  unseen.insert_or_assign(path, look);
}

std::optional<Look> unseen_look(const std::string& path) {
  if (!armed.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mutex);
  if (const auto found = unseen.find(path); found != unseen.end()) return found->second;
  return std::nullopt;
}

// Fills both maps, so that a look and a listing agree on the old state.
void keep_stale(const std::string& path, Look look) {
  std::lock_guard lock(mutex);
  unseen.insert_or_assign(path, look);
  stale.insert_or_assign(path, look);
}

std::optional<Look> stale_listing(const std::string& path) {
  if (!armed.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mutex);
  if (const auto found = stale.find(path); found != stale.end()) return found->second;
  return std::nullopt;
}

void set_rename_hook(std::function<void(const std::string& from)> hook) {
  std::lock_guard lock(mutex);
  // Read before the move below, which leaves `hook` unspecified.
  hooked.store(static_cast<bool>(hook), std::memory_order_release);
  rename_hook = hook ? std::make_shared<const std::function<void(const std::string&)>>(std::move(hook)) : nullptr;
}

void run_rename_hook(const std::string& from) {
  if (!hooked.load(std::memory_order_acquire)) return;
  std::shared_ptr<const std::function<void(const std::string&)>> hook;
  {
    std::lock_guard lock(mutex);
    // The copy keeps the function alive if another thread replaces the hook during the call.
    hook = rename_hook;
  }
  if (hook) (*hook)(from);
}

}  // namespace platform::fault
