/*
 * Routes SIGTERM, SIGINT and SIGHUP to one callback on the GLib main loop. install fills a Source
 * record per signal and adds a unix signal source pointing at that record. The destructor removes
 * those sources.
 */
#include "shell/gtk/termination_signals.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

namespace zvk::shell::gtk {

namespace {
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t kCount = sizeof kSignals / sizeof kSignals[0];
}  // namespace

struct TerminationSignals::Source {
  TerminationSignals* owner = nullptr;
  int signal = 0;
  guint id = 0;
};

std::unique_ptr<TerminationSignals> TerminationSignals::install(std::function<void(int)> on_signal) {
  std::unique_ptr<TerminationSignals> signals(new TerminationSignals());
  signals->on_signal_ = std::move(on_signal);
  // The array is sized once and never resized, so each &source given to GLib stays valid until the
  // destructor removes its source.
  signals->sources_ = std::make_unique<Source[]>(kCount);
  for (std::size_t i = 0; i < kCount; ++i) {
    Source& source = signals->sources_[i];
    source.owner = signals.get();
    source.signal = kSignals[i];
    source.id = g_unix_signal_add(
        kSignals[i],
        [](gpointer data) -> gboolean {
          auto* s = static_cast<Source*>(data);
          if (s->owner->on_signal_) s->owner->on_signal_(s->signal);
          // Keeps the source installed, so every later delivery runs the callback again.
          return G_SOURCE_CONTINUE;
        },
        &source);
  }
  return signals;
}

TerminationSignals::~TerminationSignals() {
  for (std::size_t i = 0; sources_ && i < kCount; ++i) {
    if (sources_[i].id != 0) g_source_remove(sources_[i].id);
  }
}

}  // namespace zvk::shell::gtk
