#include "recovery/slot_arming.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace zvk {
namespace {

namespace fs = std::filesystem;

// What the armings pending for one slot share: their intent files, and the intent recorded for the
// slot while they run.
struct Pending {
  std::size_t armings = 0;
  std::vector<fs::path> intent_paths;
  std::optional<RecoveryIntent> recorded;
};

// The pending armings of every slot, by the address of the slot's value. The slot's lock orders the
// begin and the finish of an arming against the handle in the slot; this lock orders the intent writes
// among themselves (the first word of an arming is written without the slot's lock).
struct PendingArmings {
  std::mutex mutex;
  std::condition_variable ended;  // an arming ended
  std::map<const void*, Pending> by_slot;
};

PendingArmings& pending_armings() {
  static PendingArmings armings;
  return armings;
}

const void* key_of(const CrashSupervisorSlot::Guard& held) {
  return &*held;
}

}  // namespace

SlotArming::SlotArming(const CrashSupervisorSlot::Guard& held) : key_(key_of(held)) {
  PendingArmings& armings = pending_armings();
  std::lock_guard lock(armings.mutex);
  ++armings.by_slot[key_].armings;
}

SlotArming::~SlotArming() {
  end();
}

FirstIntentWriter SlotArming::first_intent_writer() {
  return [this](const fs::path& intent_path) -> Status {
    PendingArmings& armings = pending_armings();
    std::lock_guard lock(armings.mutex);
    Pending& pending = armings.by_slot[key_];
    const RecoveryIntent first = pending.recorded.value_or(RecoveryIntent::Armed);
    Status written = replace_recovery_file(intent_path, std::string(recovery_intent_word(first)) + "\n");
    // A file that was not written is not this arming's any more (the arming fails), but an intent
    // recorded later would only be lost to it, so the path is kept either way.
    pending.intent_paths.push_back(intent_path);
    intent_path_ = intent_path;
    return written;
  };
}

void SlotArming::finish(const CrashSupervisorSlot::Guard& held) {
  (void)held;  // the hold is the point: the handle's store and this end are one step for the recorders
  end();
}

void SlotArming::end() {
  if (!active_) return;
  active_ = false;
  PendingArmings& armings = pending_armings();
  std::lock_guard lock(armings.mutex);
  auto found = armings.by_slot.find(key_);
  if (found == armings.by_slot.end()) return;
  Pending& pending = found->second;
  if (intent_path_) {
    auto own = std::find(pending.intent_paths.begin(), pending.intent_paths.end(), *intent_path_);
    if (own != pending.intent_paths.end()) pending.intent_paths.erase(own);
  }
  if (--pending.armings == 0) armings.by_slot.erase(found);
  armings.ended.notify_all();
}

void record_pending_intent(const CrashSupervisorSlot::Guard& held, RecoveryIntent intent) {
  PendingArmings& armings = pending_armings();
  std::lock_guard lock(armings.mutex);
  auto found = armings.by_slot.find(key_of(held));
  if (found == armings.by_slot.end()) return;
  found->second.recorded = intent;
  // Errors are dropped as for the handle's own file: the end of the client goes on either way.
  for (const fs::path& path : found->second.intent_paths)
    (void)write_intent_file(path, intent);
}

bool crash_supervisor_held_after_arming(CrashSupervisorSlot& slot,
                                        std::chrono::steady_clock::time_point deadline) {
  const void* key = nullptr;
  {
    auto locked = slot.lock();
    if (locked.poisoned) return false;
    if (locked.guard->has_value()) return true;
    key = key_of(locked.guard);
  }
  {
    PendingArmings& armings = pending_armings();
    std::unique_lock lock(armings.mutex);
    armings.ended.wait_until(lock, deadline, [&] { return !armings.by_slot.contains(key); });
  }
  auto locked = slot.lock();
  return !locked.poisoned && locked.guard->has_value();
}

}  // namespace zvk
