#pragma once

// Certificate authorities that the web views trust besides the system's store (a build setting of the
// client; a shipped build names none). WebKitGTK has no way to add an authority to its network process,
// so a main-frame load that failed for its certificate alone is looked at here: when the certificate was
// issued by one of these authorities for the load's host and is otherwise valid, it is allowed for that
// host and the load starts again. Any other certificate error keeps WebKit's error page.

#include <webkit2/webkit2.h>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/gobject_ptr.h"
#include "support/result.h"

namespace zvk::shell::gtk {

class TlsTrust : public std::enable_shared_from_this<TlsTrust> {
 public:
  // Every certificate of the PEM text; an error when there is none or one does not parse.
  static Result<std::shared_ptr<TlsTrust>> from_pem(const std::string& pem);

  // Watches the view's failed loads for as long as the view lives.
  void watch(WebKitWebView* view);

  // Whether `certificate` was issued by one of the authorities for the host (and port) of `uri`, with no
  // other fault (expired, not yet valid, revoked, insecure).
  bool vouches_for(GTlsCertificate* certificate, const std::string& uri) const;

 private:
  explicit TlsTrust(std::vector<GObjectPtr<GTlsCertificate>> authorities)
      : authorities_(std::move(authorities)) {}
  static gboolean on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                                GTlsCertificateFlags errors, gpointer self);

  std::vector<GObjectPtr<GTlsCertificate>> authorities_;
  // Hosts and certificates already allowed, so that a load that fails again is not retried forever.
  std::set<std::pair<std::string, std::string>> allowed_;
};

}  // namespace zvk::shell::gtk
