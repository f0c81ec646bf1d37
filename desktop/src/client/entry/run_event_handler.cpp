#include "client/entry/run_event_handler.h"

#include "client/window/main_window.h"
#include "engine/engine.h"

namespace zvk {

void handle_run_event(shell::App app, shell::RunEvent& event) {
  switch (event.kind) {
    case shell::RunEventKind::ExitRequested:
      // With crash recovery: the intent restart (for the restart code) or clean_exit is recorded here.
      break;
    case shell::RunEventKind::Exit:
      persist_pending_maximize(app);
      stop_desktop_engine(app);
      break;
    case shell::RunEventKind::Ready:
      break;
  }
}

}  // namespace zvk
