#pragma once

// The arming of a supervisor for a slot, with the slot's lock held only to look at the slot and to swap
// the handle in: never while the supervisor starts and confirms. Until the handle is in the slot, the
// arming's intent file stands in for it: an intent recorded for the slot meanwhile (a quit, an exit
// request) is written there, or, before the arming has written its first word, is that first word, so
// the new supervisor reads it when the client ends.

#include <chrono>
#include <filesystem>
#include <optional>

#include "recovery/crash_recovery_arming.h"
#include "recovery/crash_supervisor_handle.h"
#include "recovery/recovery_intent.h"

namespace zvk {

class SlotArming {
 public:
  // Begins in the hold of the slot's lock that found the slot's state (`held` is that hold's guard), so
  // that no intent recorded after that hold is missed.
  explicit SlotArming(const CrashSupervisorSlot::Guard& held);
  SlotArming(const SlotArming&) = delete;
  SlotArming& operator=(const SlotArming&) = delete;
  // An arming dropped without finish() ends as if finished.
  ~SlotArming();

  // The arming's first word: the intent recorded for the slot so far, else "armed". From then on, an
  // intent recorded for the slot is also written to this file. Any thread; takes no slot lock.
  FirstIntentWriter first_intent_writer();

  // Ends the arming in the hold of the slot's lock that stores its handle (or gives it up), so that an
  // intent recorded next finds the handle in the slot.
  void finish(const CrashSupervisorSlot::Guard& held);

 private:
  void end();

  const void* key_;
  bool active_ = true;
  std::optional<std::filesystem::path> intent_path_;
};

// Writes `intent` to the intent files of the armings pending for the slot, and keeps it as the first
// word of those that have not written one yet. The caller holds the slot's lock (`held`).
void record_pending_intent(const CrashSupervisorSlot::Guard& held, RecoveryIntent intent);

// Whether the slot holds a handle, once the armings pending for it have ended (at most until `deadline`),
// so that a reader of the slot right after set-up finds what an arming that it had to wait for left there.
// Waits without the slot's lock. False with a poisoned slot.
bool crash_supervisor_held_after_arming(CrashSupervisorSlot& slot,
                                        std::chrono::steady_clock::time_point deadline);

}  // namespace zvk
