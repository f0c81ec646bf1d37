/*
 * Default hooks of Plugin: initialize succeeds and every event hook does nothing, so a plug-in
 * overrides only the events it handles.
 */
#include "shell/plugin.h"

namespace zvk::shell {

Status Plugin::initialize(App&, const nlohmann::json&) {
  return {};
}
void Plugin::on_window_created(Window&) {}
void Plugin::on_page_load(Window&, const PageLoad&) {}
void Plugin::on_run_event(App&, RunEvent&) {}
void Plugin::on_second_instance(App&, const std::vector<std::string>&, const std::string&) {}
void Plugin::on_deep_links(App&, const std::vector<std::string>&) {}

}  // namespace zvk::shell
