#include "shell/gtk/local_scheme_server.h"

#include <memory>
#include <utility>

#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/main_thread_check.h"
#include "support/startup_trace.h"

namespace zvk::shell::gtk {
namespace {

struct LocalScheme {
  std::string host;
  std::string origin;  // "<scheme>://<host>"
  AssetLookup lookup;
};

void finish(WebKitURISchemeRequest* request, const LocalScheme& scheme, int status, const char* reason,
            std::string body, const std::string& content_type) {
  auto* owned = new std::string(std::move(body));
  GObjectPtr<GInputStream> stream =
      adopt(g_memory_input_stream_new_from_data(owned->data(), static_cast<gssize>(owned->size()), nullptr));
  g_object_set_data_full(G_OBJECT(stream.get()), "zvk-body", owned,
                         [](gpointer text) { delete static_cast<std::string*>(text); });
  GObjectPtr<WebKitURISchemeResponse> response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(owned->size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace the response's own: the content type goes in them too (a module script with
  // no JavaScript type is refused).
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  // WebKit gives a document of a local scheme an origin that is not same-origin with the scheme's own
  // resources, so a page's module scripts (always fetched in CORS mode) are refused unless the scheme
  // allows its own origin. Only that origin: pages of other origins cannot load these resources anyway.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", scheme.origin.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<LocalScheme*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
  std::string host = parsed && g_uri_get_host(parsed.get()) ? g_uri_get_host(parsed.get()) : "";
  std::string path = parsed ? g_uri_get_path(parsed.get()) : "";
  std::optional<ServedAsset> asset;
  if (g_ascii_strcasecmp(host.c_str(), scheme->host.c_str()) == 0) {
    GCharPtr unescaped(g_uri_unescape_string(path.c_str(), nullptr));
    std::string_view relative = unescaped ? unescaped.get() : "";
    while (!relative.empty() && relative.front() == '/')
      relative.remove_prefix(1);
    asset = scheme->lookup(relative.empty() ? std::string_view("index.html") : relative);
  }
  if (!asset) {
    finish(request, *scheme, 404, "Not Found", "Not Found", "text/plain");
    return;
  }
  startup_mark("local page served", path);
  finish(request, *scheme, 200, "OK", std::move(asset->bytes), asset->content_type);
}

}  // namespace

void register_local_scheme(WebKitWebContext* context, const std::string& scheme, std::string host,
                           AssetLookup lookup) {
  expect_main_thread();
  std::string origin = scheme + "://" + host;
  auto* data = new LocalScheme{std::move(host), std::move(origin), std::move(lookup)};
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, data,
                                         [](gpointer owned) { delete static_cast<LocalScheme*>(owned); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace zvk::shell::gtk
