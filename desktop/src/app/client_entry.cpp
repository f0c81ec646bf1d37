// The client library: the process entry with the real-window backend. The client executable loads it in
// client mode only; the crash supervisor, --help and --version never map it, nor GTK and WebKit with it.

#include "app/client_entry.h"

#include "client/entry/desktop_main.h"
#include "context/tls_ca.h"
#include "shell/gtk/gtk_backend.h"
#include "support/files.h"
#include "support/process.h"
#include "support/startup_trace.h"

extern "C" void zvk_quorvel_client_main(int argc, char** argv) {
  zvk::startup_mark("client library");
  // A write to a child that has gone (the engine) is an error of that write, not the client's end. The
  // executable has already ignored the signal; this is the library's own record of it.
  zvk::ignore_sigpipe();
  zvk::desktop_main(argc, argv, [](const std::string& identifier) {
    zvk::shell::gtk::GtkBackendOptions options;
    options.identifier = identifier;
    // Cookies and storage persist beside the client's other local data; without that folder they
    // live in memory for the run.
    if (auto local = zvk::local_app_dir(identifier); local.ok())
      options.website_data_dir = *local / "webview";
    options.trusted_ca_certificates = zvk::trusted_tls_ca_certificates();
    return zvk::shell::gtk::make_gtk_backend(std::move(options));
  });
}
