/*
 * Forwards each member of the handle to the AppCore it shares. Every call dereferences that core,
 * so the handle must be one the shell made, not a default-constructed one (operator bool tells
 * which).
 */
#include "shell/app.h"

#include "shell/app_core.h"
#include "shell/run_event.h"

namespace zvk::shell {

StateRegistry& App::registry() const {
  return core_->registry();
}
const Paths& App::paths() const {
  return core_->paths();
}
const std::string& App::identifier() const {
  return core_->context().identifier;
}
const RgbaImage& App::default_window_icon() const {
  return core_->context().default_window_icon;
}
const std::vector<std::string>& App::args() const {
  return core_->context().args;
}
std::shared_ptr<Window> App::get_window(std::string_view label) const {
  return core_->window(label);
}
std::vector<std::shared_ptr<Window>> App::windows() const {
  return core_->windows();
}
std::shared_ptr<TrayIcon> App::tray_by_id(std::string_view id) const {
  return core_->tray(id);
}
std::vector<Plugin*> App::plugins() const {
  return core_->plugins();
}
Runtime& App::runtime() const {
  return core_->runtime();
}
Authority& App::authority() const {
  return core_->authority();
}
void App::listen(std::string name, AppEventHandler handler) const {
  core_->listen(std::move(name), std::move(handler));
}
void App::emit(std::string name, std::string payload_json) const {
  core_->emit(std::move(name), std::move(payload_json));
}
// request_exit runs the request at once or posts it to the main thread, so exit may return before
// the request is heard.
void App::exit(int code) const {
  core_->request_exit(code);
}
// A restart is only an exit with kRestartExitCode: AppCore::run reports a restart when the loop
// ends with that code and set-up did not fail.
void App::restart() const {
  core_->request_exit(kRestartExitCode);
}

}  // namespace zvk::shell
