#include "client/entry/run_event_handler.h"

#include <chrono>
#include <memory>

#include "client/state/desktop_state.h"
#include "client/window/main_window.h"
#include "engine/engine.h"
#include "recovery/recovery.h"

namespace zvk {

void handle_run_event(shell::App app, shell::RunEvent& event) {
  std::shared_ptr<DesktopState> state = desktop_state(app).value_or(nullptr);
  switch (event.kind) {
    case shell::RunEventKind::ExitRequested:
      // This handler never prevents the exit. An exit without a code that a plug-in kept from
      // happening leaves the client running, so it is no end to record.
      if (event.prevent_exit && !event.exit_code) break;
      if (state) {
        const RecoveryIntent intent = exit_intent_for(event.exit_code);
        record_recovery_intent(state->crash_supervisor_slot, intent);
        if (intent == RecoveryIntent::Restart) {
          retire_crash_supervisor_for_restart(state->crash_supervisor_slot, std::chrono::milliseconds(500));
        }
      }
      break;
    case shell::RunEventKind::Exit:
      persist_pending_maximize(app, state.get());
      stop_desktop_engine(app);
      break;
    case shell::RunEventKind::Ready:
      break;
  }
}

}  // namespace zvk
