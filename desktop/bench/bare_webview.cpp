// The baseline for the web-view benchmarks: a bare WebKitGTK window whose script-message handler answers at
// once. It loads one page from a custom scheme, runs the invoke round trips in the page and prints one JSON
// line (see round_trip_report.h) with the wall-clock time of the first finished load (CLOCK_REALTIME,
// nanoseconds), which the bench script subtracts from the time at which it started this program.
//
// The page's clock is coarse (whole milliseconds), so the sequential round trip is timed natively: the page
// sends call i+1 when the answer of call i arrives, so the time between two arrivals at the handler is one
// full round trip.
//
//   bare_webview [--calls N] [--sequential-calls N] [--start-only]
// (--sequential-calls 0 leaves only the concurrent calls, for a profile of them.)

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "bench_page.h"
#include "round_trip_report.h"

namespace {

long long now_realtime_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct Bench {
  int calls = 10000;
  int sequential_calls = -1;  // -1: as many as `calls`
  bool start_only = false;
  long long first_load_finished_ns = 0;
  std::string page;
  zvk::bench::RoundTripReport report;
};

// Calls go straight to the script-message handler, which answers at once.
constexpr std::string_view kProgramScript = R"(
const invoke = (command, payload) =>
  window.webkit.messageHandlers.bench.postMessage({command, payload: JSON.stringify(payload)});
const report = (text) => window.webkit.messageHandlers.done.postMessage(text);
)";

void serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(bench->page.c_str()),
                                                             static_cast<gssize>(bench->page.size()), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bench->page.size()), "text/html");
  g_object_unref(stream);
}

gboolean answer_at_once(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                        gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  JSCValue* command = jsc_value_object_get_property(message, "command");
  char* name = jsc_value_to_string(command);
  if (std::strcmp(name, "sequential") == 0) bench->report.record_sequential_arrival();
  g_free(name);
  g_object_unref(command);
  JSCValue* payload = jsc_value_object_get_property(message, "payload");
  char* text = jsc_value_to_string(payload);
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  g_free(text);
  g_object_unref(payload);
  return TRUE;
}

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  char* json = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  bench->report.print(bench->first_load_finished_ns, json);
  g_free(json);
  gtk_main_quit();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* bench = static_cast<Bench*>(data);
  if (event != WEBKIT_LOAD_FINISHED || bench->first_load_finished_ns != 0) return;
  bench->first_load_finished_ns = now_realtime_ns();
  if (bench->start_only) {
    std::printf("{\"first_load_finished_ns\":%lld}\n", bench->first_load_finished_ns);
    std::fflush(stdout);
    gtk_main_quit();
  }
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) bench.calls = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--sequential-calls") == 0 && i + 1 < argc)
      bench.sequential_calls = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--start-only") == 0) bench.start_only = true;
  }
  bench.page = zvk::bench::bench_page("bare", kProgramScript, bench.calls,
                                      bench.sequential_calls < 0 ? bench.calls : bench.sequential_calls);

  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bench", serve_page, &bench, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        "bench");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "done");
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(answer_at_once), &bench);
  g_signal_connect(content, "script-message-received::done", G_CALLBACK(on_done), &bench);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &bench);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bench://localhost/index.html");
  gtk_main();
  g_object_unref(content);
  return 0;
}
