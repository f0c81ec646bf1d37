/*
 * Lets web views accept certificates issued by extra authorities. from_pem splits PEM text into
 * certificates. watch ties each view's TLS-failure signal to a shared_ptr copy that keeps this
 * object alive. On a failure, on_tls_errors checks the certificate with vouches_for, records the
 * host and certificate in allowed_, allows it in the view's web context and reloads the URI from
 * an idle callback.
 */
#include "shell/gtk/tls_trust.h"

#include <optional>
#include <string_view>

#include "shell/gtk/main_thread_check.h"

namespace zvk::shell::gtk {
namespace {

struct Endpoint {
  std::string host;
  int port = 443;
};

// The host and port of an https URI; none for any other.
std::optional<Endpoint> https_endpoint(const std::string& uri) {
  GUriPtr parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr));
  // A URI that does not parse, or whose scheme is not exactly https, yields no endpoint, so
  // vouches_for refuses it.
  if (!parsed || g_strcmp0(g_uri_get_scheme(parsed.get()), "https") != 0) return std::nullopt;
  const char* host = g_uri_get_host(parsed.get());
  if (host == nullptr || *host == '\0') return std::nullopt;
  Endpoint endpoint{host, g_uri_get_port(parsed.get())};
  if (endpoint.port <= 0) endpoint.port = 443;
  return endpoint;
}

std::string certificate_pem(GTlsCertificate* certificate) {
  gchar* raw = nullptr;
  g_object_get(certificate, "certificate-pem", &raw, nullptr);
  GCharPtr pem(raw);
  // With no PEM text, allowed_ keys the host with an empty certificate string.
  return pem ? std::string(pem.get()) : std::string();
}

// The load to start again once WebKit is done with the failed one; the view may be gone by then.
struct Reload {
  GWeakRef view;
  std::string uri;
};

gboolean run_reload(gpointer data) {
  auto* reload = static_cast<Reload*>(data);
  // A strong reference is held only while starting the load; if the view was finalized, nothing is
  // loaded.
  if (auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&reload->view))) {
    webkit_web_view_load_uri(view, reload->uri.c_str());
    g_object_unref(view);
  }
  return G_SOURCE_REMOVE;
}

void free_reload(gpointer data) {
  auto* reload = static_cast<Reload*>(data);
  g_weak_ref_clear(&reload->view);
  delete reload;
}

void release_trust(gpointer data, GClosure*) {
  // Destroy notify of the signal connection: deleting this shared_ptr copy ends the hold that
  // watch took on the TlsTrust.
  delete static_cast<std::shared_ptr<TlsTrust>*>(data);
}

}  // namespace

Result<std::shared_ptr<TlsTrust>> TlsTrust::from_pem(const std::string& pem) {
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::vector<GObjectPtr<GTlsCertificate>> authorities;
  // Each pass starts at a BEGIN marker and resumes after its END, so text between blocks is
  // skipped; two concatenated certificates give two authorities.
  for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
    std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos)
      return Error("The trusted certificate authorities end inside a certificate");
    end += kEnd.size();
    const std::string block = pem.substr(at, end - at);
    GError* raw = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(block.c_str(), -1, &raw);
    GErrorPtr error(raw);
    if (certificate == nullptr) {
      return Error::caused("A trusted certificate authority does not parse", error_text(error.get()));
    }
    authorities.push_back(adopt(certificate));
    at = end;
  }
  if (authorities.empty()) return Error("The trusted certificate authorities hold no certificate");
  return std::shared_ptr<TlsTrust>(new TlsTrust(std::move(authorities)));
}

void TlsTrust::watch(WebKitWebView* view) {
  expect_main_thread();
  // shared_from_this needs shared ownership, which holds because from_pem only hands the object
  // out in a shared_ptr.
  g_signal_connect_data(view, "load-failed-with-tls-errors", G_CALLBACK(&TlsTrust::on_tls_errors),
                        new std::shared_ptr<TlsTrust>(shared_from_this()), &release_trust, GConnectFlags(0));
}

bool TlsTrust::vouches_for(GTlsCertificate* certificate, const std::string& uri) const {
  const std::optional<Endpoint> endpoint = https_endpoint(uri);
  if (!endpoint || certificate == nullptr) return false;
  auto identity = adopt(g_network_address_new(endpoint->host.c_str(), static_cast<guint16>(endpoint->port)));
  for (const auto& authority : authorities_) {
    // The call returns fault flags; zero means valid for this host under this authority, and one
    // such authority is enough.
    if (g_tls_certificate_verify(certificate, identity.get(), authority.get()) == 0) return true;
  }
  return false;
}

gboolean TlsTrust::on_tls_errors(WebKitWebView* view, gchar* failing_uri, GTlsCertificate* certificate,
                                 GTlsCertificateFlags, gpointer data) {
  expect_main_thread();
  TlsTrust& self = **static_cast<std::shared_ptr<TlsTrust>*>(data);
  if (failing_uri == nullptr || !self.vouches_for(certificate, failing_uri)) return FALSE;
  // vouches_for returned true only with an endpoint, so this optional holds a value.
  const std::string host = https_endpoint(failing_uri)->host;
  // Allowed once already and refused again: WebKit's error page, not a loop of loads.
  if (!self.allowed_.emplace(host, certificate_pem(certificate)).second) return FALSE;
  webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), certificate,
                                                    host.c_str());
  // The load restarts from an idle callback, after WebKit is done with the failed one; returning
  // TRUE tells WebKit the error was handled.
  auto* reload = new Reload{{}, failing_uri};
  g_weak_ref_init(&reload->view, view);
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_reload, reload, &free_reload);
  return TRUE;
}

}  // namespace zvk::shell::gtk
