#include "client/entry/desktop_main.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "client/entry/context_thread.h"
#include "client/entry/process_mode.h"
#include "client/entry/setup_desktop_app.h"
#include "client/page/origins.h"
#include "context/embedded_pages.h"
#include "context/platform_identity.h"
#include "context/shell_context.h"
#include "context/tls_ca.h"
#include "recovery/recovery.h"
#include "shell/fatal.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/updater/updater_plugin.h"
#include "shell/restart.h"
#include "support/console.h"
#include "support/startup_trace.h"
#include "support/url.h"

namespace zvk {
namespace {

// The updater's transport limits, trusting the build's own certificate authorities when it names any.
shell::UpdaterTransport update_transport() {
  shell::UpdaterTransport transport;
  transport.ca_certificates = trusted_tls_ca_certificates();
  return transport;
}

}  // namespace

shell::AppBuilder assemble_client(const ClientHooks& hooks) {
  // Every state kind but visibility; "main" is saved but not restored when created (the set-up hook
  // restores it itself).
  shell::StateFlags window_state = shell::StateFlags::all();
  window_state.visible = false;

  shell::AppBuilder builder;
  builder.plugin(std::make_unique<shell::SingleInstancePlugin>(hooks.second_instance))
      .plugin(std::make_unique<shell::OpenerPlugin>())
      .plugin(std::make_unique<shell::DeepLinkPlugin>())
      .plugin(std::make_unique<shell::NotificationPlugin>())
      .plugin(std::make_unique<shell::AutostartPlugin>(std::vector<std::string>{"--autostart"}))
      .plugin(std::make_unique<shell::UpdaterPlugin>(
          shell::UpdaterTarget{std::string(platform::kUpdateTarget), std::string(platform::kUpdateArch),
                               std::string(platform::kInstallerKind)},
          update_transport()))
      .plugin(std::make_unique<shell::WindowStatePlugin>(window_state, std::vector<std::string>{"main"}));
  builder.invoke_handler(hooks.command_handler).setup(hooks.setup).on_page_load(hooks.page_load);
  // Window "main" is made by the set-up hook; its start page may start loading (and its web process
  // starting) before that, and the web origin's name be looked up for the page it opens next.
  std::vector<std::string> hosts;
  if (auto web = resolve_web_url(); web.ok()) {
    if (auto url = Url::parse(*web)) hosts.push_back(url->hostname());
  }
  builder.first_window_url(main_window_start_url(), std::move(hosts));
  return builder;
}

AppContext build_context_on_context_thread() {
  std::optional<AppContext> context;
  bool failed = false;
  EmbeddedPages pages = embedded_start_page();
  const Status started = run_on_large_stack(kContextThreadName, kContextThreadStackBytes, [&] {
    try {
      auto built = try_build_app_context(builtin_context_texts(), std::move(pages));
      if (built.ok()) {
        context.emplace(std::move(built).value());
      } else {
        report_app_context_failure(built.error());
        failed = true;
      }
    } catch (...) {
      shell::report_fatal("unable to build the application context: " +
                          shell::describe_exception(std::current_exception()));
      failed = true;
    }
  });
  if (!started.ok()) {
    shell::report_fatal(started.error());
    std::_Exit(kFatalStartExitCode);
  }
  if (failed || !context) {
    shell::report_fatal("the generated application context failed during its creation");
    std::_Exit(kFatalStartExitCode);
  }
  return std::move(*context);
}

shell::RunOutcome build_and_run_shell(shell::AppBuilder builder, AppContext context,
                                      std::vector<std::string> args, const BackendFactory& make_backend,
                                      shell::RunEventHandler run_event) {
  const std::string identifier = context.config.identifier;
  auto app = builder.build(make_shell_context(std::move(context), std::move(args)), make_backend(identifier));
  if (!app.ok()) {
    shell::report_fatal(Error::caused("error while running ZVK Quorvel desktop app", app.error()));
    std::_Exit(kFatalStartExitCode);
  }
  startup_mark("shell built");
  return (*app)->run(std::move(run_event));
}

void desktop_main(int argc, char** argv, const BackendFactory& make_backend) {
  // The mode test, before anything else.
  if (const auto code = run_mode_without_client(argc, argv)) std::exit(*code);
  std::vector<std::string> args = process_arguments(argc, argv);

  // The builder: the client's shell builder, plug-ins and hooks.
  const ClientHooks hooks = client_hooks();
  shell::AppBuilder builder = assemble_client(hooks);

  // The context: the application context, on its own thread.
  AppContext context = build_context_on_context_thread();
  startup_mark("context built");

  // The shell build and the loop; set-up happens at ready, inside the loop.
  const shell::RunOutcome outcome =
      build_and_run_shell(std::move(builder), std::move(context), args, make_backend, hooks.run_event);

  // The exit, or a start again.
  if (outcome.restart) {
    // /proc/self/exe is this very executable even when its file was replaced or moved meanwhile.
    const Status restarted = shell::restart_executable("/proc/self/exe", args);
    write_stderr("ZVK Quorvel: " + restarted.error().sentence() + "\n");
    std::_Exit(1);
  }
  std::exit(outcome.exit_code);
}

}  // namespace zvk
