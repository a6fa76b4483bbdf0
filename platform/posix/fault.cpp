#include "platform/fault.h"

#include <array>
#include <atomic>
#include <mutex>

namespace platform::fault {
namespace {

// Guarded by `mutex`; `armed` lets unarmed calls skip the lock.
struct Slot {
  int passing = 0;  // calls still let through before the failures
  int remaining = 0;
  int error = 0;
};
std::mutex mutex;
std::array<Slot, operation_count> slots;
std::atomic<bool> armed{false};

}  // namespace

void inject(Operation operation, int count, int error, int after) {
  std::lock_guard lock(mutex);
  slots[static_cast<int>(operation)] = Slot{after, count, error};
  armed.store(true, std::memory_order_release);
}

void clear() {
  std::lock_guard lock(mutex);
  slots = {};
  armed.store(false, std::memory_order_release);
}

std::optional<int> take(Operation operation) {
  if (!armed.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard lock(mutex);
  Slot& slot = slots[static_cast<int>(operation)];
  if (slot.remaining <= 0) return std::nullopt;
  if (slot.passing > 0) {
    --slot.passing;
    return std::nullopt;
  }
  --slot.remaining;
  return slot.error;
}

}  // namespace platform::fault
