// The client executable: the process entry with the real-window backend.

#include "client/entry/desktop_main.h"
#include "context/tls_ca.h"
#include "shell/gtk/gtk_backend.h"
#include "support/files.h"
#include "support/process.h"
#include "support/startup_trace.h"

int main(int argc, char** argv) {
  zvk::startup_mark("main");
  // A write to a child that has gone (the engine) is an error of that write, not the client's end.
  zvk::ignore_sigpipe();
  zvk::desktop_main(argc, argv, [](const std::string& identifier) {
    zvk::shell::gtk::GtkBackendOptions options;
    options.identifier = identifier;
    // Cookies and storage persist beside the client's other local data; without that folder they
    // live in memory for the run.
    if (auto local = zvk::local_app_dir(identifier); local.ok())
      options.website_data_dir = *local / "webview";
    if (!zvk::trusted_tls_ca().empty()) options.trusted_ca_certificates = std::string(zvk::trusted_tls_ca());
    return zvk::shell::gtk::make_gtk_backend(std::move(options));
  });
}
