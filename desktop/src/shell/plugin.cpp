#include "shell/plugin.h"

namespace zvk::shell {

Status Plugin::initialize(App&, const nlohmann::json&) {
  return {};
}
void Plugin::on_window_created(Window&) {}
void Plugin::on_page_load(Window&, const PageLoad&) {}
void Plugin::on_run_event(App&, RunEvent&) {}

}  // namespace zvk::shell
