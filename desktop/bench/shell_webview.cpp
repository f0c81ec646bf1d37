// The shell's side of the web-view benchmarks: the same page and the same measurements as
// bare_webview.cpp, but through the whole shell on the GTK backend: the page calls
// window.__ZVK_SHELL__.invoke, the call crosses the page channel, the grant check and the command
// handler, and the reply settles the page's promise.
//
//   shell_webview [--calls N] [--sequential-calls N] [--start-only]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bench_page.h"
#include "round_trip_report.h"
#include "shell/app_builder.h"
#include "shell/authority.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/local_scheme.h"
#include "shell/window.h"

namespace {

// Wall-clock nanoseconds, so the value can be compared with a clock reading taken by a separate
// process.
long long now_realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Calls go through the shell's page API.
constexpr std::string_view kProgramScript = R"(
const invoke = (command, payload) => window.__ZVK_SHELL__.invoke(command, payload);
const report = (text) => invoke('done', text);
)";

// Lists the three commands under one "bench" permission of the app manifest, and grants each
// command to windows matching the pattern "main", the one window setup creates.
zvk::shell::Authority bench_authority() {
  std::vector<std::string> commands = {"sequential", "concurrent", "done"};
  std::map<std::string, zvk::shell::AccessManifest> manifests;
  manifests[std::string(zvk::shell::kAppManifest)].permissions["bench"] =
      zvk::shell::Permission{"bench", commands, {}};
  std::map<std::string, std::vector<zvk::shell::ResolvedGrant>> allowed;
  for (const auto& command : commands) {
    zvk::shell::ResolvedGrant local;
    local.windows.push_back(zvk::shell::GlobPattern::parse("main").value());
    allowed[command].push_back(local);
  }
  return zvk::shell::Authority(std::move(manifests), std::move(allowed));
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 10000;
  // The value -1 is replaced with calls when the page is built.
  int sequential_calls = -1;  // -1: as many as `calls`
  bool start_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) calls = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--sequential-calls") == 0 && i + 1 < argc)
      sequential_calls = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--start-only") == 0) start_only = true;
  }
  const std::string page =
      zvk::bench::bench_page("shell", kProgramScript, calls, sequential_calls < 0 ? calls : sequential_calls);

  zvk::bench::RoundTripReport report;
  long long first_load_finished_ns = 0;

  zvk::shell::ShellContext context;
  context.identifier = "org.zvk.ShellBench";
  context.product_name = "ZVK Shell Bench";
  context.version = "0";
  context.authority = bench_authority();
  // The lambda holds its own copy of the page. Only "index.html" is served; every other path finds
  // no asset.
  context.assets = [page](std::string_view path) -> std::optional<zvk::shell::Asset> {
    if (path != "index.html") return std::nullopt;
    return zvk::shell::Asset{"text/html", std::vector<std::uint8_t>(page.begin(), page.end())};
  };
  context.args.assign(argv, argv + argc);

  zvk::shell::AppBuilder builder;
  // "sequential" only records the arrival time before echoing. "done" carries the page's JSON
  // result as a string: it prints the report, settles the call and exits the app. Every other call
  // is answered with its own payload.
  builder.invoke_handler([&](zvk::shell::CommandCall& call) {
    if (call.command == "sequential") report.record_sequential_arrival();
    if (call.command == "done") {
      const auto* json = std::get_if<nlohmann::json>(&call.payload);
      // If the payload is not a JSON string, the report's page field becomes null.
      report.print(first_load_finished_ns, json && json->is_string() ? json->get<std::string>() : "null");
      call.reply.resolve("null");
      call.app.exit(0);
      return true;
    }
    call.reply.resolve(std::get<nlohmann::json>(call.payload).dump());
    return true;
  });
  builder.setup([&](zvk::shell::App app) -> zvk::Status {
    auto window = zvk::shell::WindowBuilder(app, "main", zvk::shell::local_page_url("index.html"))
                      .inner_size(800, 600)
                      .on_page_load([&, app](zvk::shell::Window&, const zvk::shell::PageLoad& load) {
                        // Only the first finished load counts; later loads leave the timestamp as
                        // it is.
                        if (load.kind != zvk::shell::PageLoadKind::Finished || first_load_finished_ns) return;
                        first_load_finished_ns = now_realtime_ns();
                        if (start_only) {
                          std::printf("{\"first_load_finished_ns\":%lld}\n", first_load_finished_ns);
                          std::fflush(stdout);
                          // With --start-only the run ends here, and the page's workload is not
                          // awaited.
                          app.exit(0);
                        }
                      })
                      .build();
    if (!window) return window.error();
    return zvk::ok_status();
  });
  zvk::shell::gtk::GtkBackendOptions options;
  options.identifier = context.identifier;
  auto app = builder.build(std::move(context), zvk::shell::gtk::make_gtk_backend(options));
  if (!app) {
    std::fprintf(stderr, "shell_webview: %s\n", app.error().sentence().c_str());
    return 1;
  }
  // The process exit code is the one the app run ends with: 0 from either exit call.
  return (*app)->run().exit_code;
}
