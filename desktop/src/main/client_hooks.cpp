#include "main/client_hooks.h"

#include <string>

#include "context/platform_identity.h"
#include "context/static_config.h"
#include "main/desktop_info.h"
#include "main/origins.h"
#include "shell/local_scheme.h"
#include "shell/window.h"

namespace zvk {
namespace {

// Stand-in for the command table: answers the start page's bootstrap and desktop_info with the
// resolved origins and no crash recovery.
bool interim_command_handler(shell::CommandCall& call) {
  if (call.command != "desktop_bootstrap" && call.command != "desktop_info") return false;
  auto web = resolve_web_url();
  if (!web.ok()) {
    call.reply.reject(web.error().sentence());
    return true;
  }
  DesktopInfo info;
  info.platform = std::string(platform::kPlatformName);
  info.webUrl = *web + "/trade";
  info.apiUrl = resolve_api_url(*web);
  auto json = encode_desktop_info(info);
  if (json.ok()) {
    call.reply.resolve(std::move(json).value());
  } else {
    call.reply.reject(json.error().sentence());
  }
  return true;
}

// Stand-in for the set-up hook: window "main" with the start page, as the real set-up creates it.
Status interim_setup(shell::App app) {
  constexpr shell::Rgba kBackground{5, 19, 18, 255};
  auto window = shell::WindowBuilder(app, std::string(kMainWindowLabel), shell::local_page_url("index.html"))
                    .title("ZVK Quorvel | Model-Driven Trading Suite")
                    .inner_size(1440, 960)
                    .min_inner_size(1024, 720)
                    .background_color(kBackground)
                    .webview_background_color(kBackground)
                    .build();
  if (!window.ok()) return Error::caused("Unable to create the main window", window.error());
  return ok_status();
}

void interim_second_instance(shell::App app, std::vector<std::string>, std::string) {
  if (auto main = app.get_window(kMainWindowLabel)) {
    (void)main->show();
    (void)main->unminimize();
    (void)main->set_focus();
  }
}

}  // namespace

ClientHooks client_hooks() {
  return ClientHooks{
      .command_handler = interim_command_handler,
      .setup = interim_setup,
      .page_load = [](shell::Window&, const shell::PageLoad&) {},
      .second_instance = interim_second_instance,
      .run_event = [](shell::App, shell::RunEvent&) {},
  };
}

}  // namespace zvk
