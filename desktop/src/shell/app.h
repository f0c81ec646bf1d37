#pragma once

// The application handle: a cheap copyable reference to the running application. Handlers, commands and
// tasks keep a copy and reach through it the managed state, the paths, windows by label, tray icons by
// id, the plug-ins, the runtime, the authority, events, exit and restart. Every member may be called
// from any thread.
//
// Lifetime: the handle keeps the application alive; when run() returns, the shell releases its windows,
// trays, plug-ins and managed state and stops the runtime, so handles kept in those objects do not keep
// one another alive.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/paths.h"
#include "shell/rgba_image.h"
#include "shell/state_registry.h"
#include "support/result.h"

namespace zvk::shell {

class AppCore;
class Authority;
class Plugin;
class Runtime;
class TrayIcon;
class Window;

// An application event ("deep-link://new-url"); its payload is JSON text.
struct AppEvent {
  std::string name;
  std::string payload;
};
using AppEventHandler = std::function<void(const AppEvent&)>;

class App {
 public:
  App() = default;
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  explicit operator bool() const { return core_ != nullptr; }

  // Managed state (see shell/state_registry.h).
  template <typename T>
  bool manage(std::shared_ptr<T> value) const {
    return registry().manage<T>(std::move(value));
  }
  template <typename T>
  bool manage(T value) const {
    return registry().manage<T>(std::move(value));
  }
  template <typename T>
  std::shared_ptr<T> try_state() const {
    return registry().try_state<T>();
  }
  template <typename T>
  Result<std::shared_ptr<T>> state() const {
    return registry().state<T>();
  }
  StateRegistry& registry() const;

  const Paths& paths() const;
  const std::string& identifier() const;
  const std::vector<std::string>& args() const;  // the process arguments, argument 0 included
  const RgbaImage& default_window_icon() const;  // empty when the context has none

  std::shared_ptr<Window> get_window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) const;

  // The registered plug-in of type P, or nullptr.
  template <typename P>
  P* plugin() const {
    for (Plugin* p : plugins()) {
      if (auto* hit = dynamic_cast<P*>(p)) return hit;
    }
    return nullptr;
  }
  std::vector<Plugin*> plugins() const;

  Runtime& runtime() const;
  Authority& authority() const;

  // Application events: listeners run on the main thread; emit may be called from any thread.
  void listen(std::string name, AppEventHandler handler) const;
  void emit(std::string name, std::string payload_json) const;

  // Ends the loop with `code`: an exit request reaches the plug-ins, then the run-event handler, then
  // the loop ends and the exit event follows. From any thread.
  void exit(int code) const;
  // exit(kRestartExitCode): the executable starts again with the same arguments.
  void restart() const;

  AppCore& core() const { return *core_; }
  friend bool operator==(const App& a, const App& b) { return a.core_ == b.core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace zvk::shell
