/*
 * Checks addresses that leave the app window and hands them to the system browser. open_in_browser
 * tries the shell's opener plug-in first and starts the fallback program only when the opener
 * fails, so it reports an error only when both fail. open_link_outside validates a URL before
 * opening it. desktop_browser_open_url instead accepts only URLs of the configured web origin,
 * comparing scheme, host and effective port.
 */
#include "client/links/external_links.h"

#include "client/page/origins.h"
#include "shell/plugins/plugins.h"
#include "support/console.h"
#include "support/process.h"
#include "support/text.h"

namespace zvk {

namespace {

bool has_credentials(const Url& url) {
  return !url.username_record().empty() || !url.password_record().empty();
}

// A missing plug-in is an error rather than a silent skip, so open_in_browser falls through to the
// fallback program.
Status open_with_opener(const shell::App& app, const std::string& url) {
  auto* opener = app.plugin<shell::OpenerPlugin>();
  if (opener == nullptr) return Error("the opener plug-in is not registered");
  return opener->open_url(url);
}

// The URL is a single argv element rather than a command line, so spaces or quotes in it are not
// interpreted. The child shares this process's standard streams, and nothing waits for it.
Status start_fallback(const std::string& url) {
  SpawnOptions options;
  options.argv = {std::string(kBrowserFallbackProgram), url};
  options.stdin_mode = Stdio::Inherit;
  options.stdout_mode = Stdio::Inherit;
  options.stderr_mode = Stdio::Inherit;
  return spawn_detached(options);
}

// The explicit port if present, otherwise the scheme's default, so an omitted port and the
// scheme's default written out compare equal.
std::optional<std::uint16_t> effective_port(const Url& url) {
  if (auto port = url.port_number()) return port;
  return default_port(url.scheme());
}

}  // namespace

// mailto is accepted before the host check because mail links carry no host. An http(s) URL whose
// host record is absent or of the Empty kind is refused.
Status validate_external_url(const Url& url) {
  const std::string& scheme = url.scheme();
  if (scheme == "mailto") return ok_status();
  if (scheme != "http" && scheme != "https")
    return Error("Desktop external URLs must use HTTP, HTTPS, or mailto");
  if (!url.host_record() || url.host_record()->kind == UrlHost::Kind::Empty) {
    return Error("Desktop external URLs must include a host");
  }
  if (has_credentials(url)) return Error("Desktop external URLs must not include credentials");
  return ok_status();
}

Status open_in_browser(const shell::App& app, const std::string& url, std::string_view label) {
  Status opened = open_with_opener(app, url);
  if (opened) return ok_status();
  // The fallback starts only after the opener has failed, so a working opener never also starts a
  // second program.
  Status started = start_fallback(url);
  if (started) return ok_status();
  return Error::caused("Unable to open browser for " + std::string(label), opened.error())
      .and_then(Error::caused("Windows fallback failed", started.error()));
}

void open_link_outside(const shell::App& app, const Url& url) {
  Status done = validate_external_url(url);
  if (done) done = open_in_browser(app, url.href(), kDesktopLinkLabel);
  if (!done) write_stderr_line(kLinkOutsideFailedLine);
}

// The configured web URL is resolved and parsed first, so a broken configuration fails every
// request. Only scheme, host record and effective port are compared, never path or query.
Status desktop_browser_open_url(const shell::App& app, const std::string& url) {
  ZVK_TRY_ASSIGN(std::string web_text, resolve_web_url());
  auto web = Url::parse(web_text);
  if (!web) return Error::caused("Configured desktop app URL is invalid", url_parse_error_text(web_text));
  // Surrounding white space in the page's text is tolerated, but the href of the trimmed parse is
  // what gets opened.
  std::string_view wanted_text = trim_white_space(url);
  auto wanted = Url::parse(wanted_text);
  if (!wanted) return Error::caused("Desktop browser URL is invalid", url_parse_error_text(wanted_text));
  if (wanted->scheme() != web->scheme() || wanted->host_record() != web->host_record() ||
      effective_port(*wanted) != effective_port(*web)) {
    return Error("Desktop browser URLs must stay on the configured ZVK Quorvel origin");
  }
  return open_in_browser(app, wanted->href(), kDesktopBrowserLinkLabel);
}

std::string url_parse_error_text(std::string_view input) {
  // The parser says only whether a text parses; the common reasons are told apart by parsing again.
  static const auto base = Url::parse("https://base.invalid/");
  // A text that parses against the fixed base but not on its own is relative, such as "/trade".
  // Anything else is reported as invalid.
  if (base && Url::parse(input, &*base)) return "relative URL without a base";
  return "invalid URL";
}

}  // namespace zvk
