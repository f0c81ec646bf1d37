/*
 * One GET with "Cache-Control: no-cache", the configured CA certificates, a total time limit and
 * an optional body cap. A 404 becomes EngineResourceNotFound, and any other status from 400 to 599
 * becomes an error naming only the origin. Any other status, such as 200, yields the body and its
 * cut flag.
 */
#include "engine/bundle/engine_resource.h"

#include "context/tls_ca.h"
#include "support/http.h"
#include "support/url.h"

namespace zvk {

Result<EngineResource> fetch_engine_resource(const std::string& url, const EngineResourceLimits& limits) {
  HttpOptions options;
  options.total_timeout = limits.total_timeout;
  options.max_body_bytes = limits.max_bytes;
  // Cutting is asked for only when a cap is given.
  options.cut_body_at_cap = limits.max_bytes.has_value();
  options.ca_certificates = trusted_tls_ca_certificates();
  ZVK_TRY_ASSIGN(HttpResponse response, http_get(url, {{"Cache-Control", "no-cache"}}, options));
  if (response.status == 404) return EngineResource(EngineResourceNotFound{});
  if (response.status >= 400 && response.status <= 599) {
    // The origin only: the path and query of a resource are nobody's business in a log line.
    const auto parsed = Url::parse(url);
    // A URL that does not parse is named only as "the web app".
    const std::string where = parsed ? parsed->origin().serialize() : std::string("the web app");
    return Error("HTTP request to " + where + " failed: the server answered " +
                 describe_status(response.status));
  }
  return EngineResource(EngineResourceBody{std::move(response.body), response.body_cut});
}

}  // namespace zvk
