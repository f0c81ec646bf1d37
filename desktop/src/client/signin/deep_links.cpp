/*
 * Turns sign-in return links into a resumed browser sign-in. Links from three sources (the
 * plug-in's links at start, the plug-in's event payload and a second start's arguments) become
 * URLs and all go to handle_login_deep_link. That function reads each link with
 * read_login_deep_link and matches its code against the pending sign-in under the state's lock. It
 * stores any completion token it carries and starts at most one link poll task per sign-in. The
 * pending sign-in's link_poll_running flag is the guard: claim_link_poll sets it, and
 * run_link_poll clears it when its poll ends, if that sign-in is still the pending one.
 */
#include "client/signin/deep_links.h"

#include <nlohmann/json.hpp>

#include "client/page/origins.h"
#include "client/signin/login_poll.h"
#include "client/state/desktop_state.h"
#include "client/window/main_window.h"
#include "shell/plugins/deep_link_plugin.h"
#include "shell/runtime.h"
#include "support/json_reader.h"
#include "support/text.h"

namespace zvk {

namespace {

constexpr std::string_view kSignInName = "desktop-login";

// The path's segments when it begins with "/"; none for an opaque path or an empty one.
std::optional<std::vector<std::string_view>> path_segments(const Url& url, const std::string& path) {
  if (url.has_opaque_path() || path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string_view> segments;
  std::string_view rest = std::string_view(path).substr(1);
  for (;;) {
    std::size_t slash = rest.find('/');
    // For "/desktop-login/abc" the loop yields "desktop-login" and "abc". A trailing slash adds an
    // empty last segment, and "/" alone yields one empty segment, so the vector is never empty and
    // front() below is safe to call.
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

std::optional<std::string> first_pair(const FormPairs& pairs, std::string_view name) {
  for (const auto& [key, value] : pairs) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Marks the sign-in as polled for by a link's task; false when another link was first (or the sign-in
// is gone).
bool claim_link_poll(DesktopState& state, const std::string& login_code, const std::string& verifier) {
  auto guard = state.pending_login.lock_or(kPendingLoginUnavailable);
  if (!guard) return false;
  std::optional<PendingDesktopLogin>& pending = **guard;
  // Both the code and the verifier must match, so the claim lands only on the sign-in whose values
  // the caller read; a sign-in replaced between that read and this claim has a different pair.
  if (!pending || pending->login_code != login_code || pending->verifier != verifier ||
      pending->link_poll_running)
    return false;
  pending->link_poll_running = true;
  return true;
}

// The return link's poll task, which lets the next link start one again when it ends (a sign-in that
// has been replaced or completed meanwhile is not touched).
asio::awaitable<void> run_link_poll(shell::App app, std::shared_ptr<DesktopState> state, std::string api_url,
                                    std::string login_code, std::string verifier, std::string web_url) {
  // The interval 1 makes this task poll once a second, whatever interval the API gave at start.
  auto poll =
      run_desktop_login_poll(app, state, std::move(api_url), login_code, verifier, std::move(web_url), 1);
  co_await std::move(poll);
  // The lock is taken again after the poll ends. The match check keeps this older task from
  // clearing the flag of a newer sign-in that replaced its own.
  auto guard = state->pending_login.lock_or(kPendingLoginUnavailable);
  if (!guard) co_return;
  std::optional<PendingDesktopLogin>& pending = **guard;
  if (pending && pending->login_code == login_code && pending->verifier == verifier)
    pending->link_poll_running = false;
}

}  // namespace

std::optional<LoginDeepLink> read_login_deep_link(const Url& url) {
  if (url.scheme() != kDeepLinkScheme) return std::nullopt;
  const std::string path = url.pathname();
  const auto segments = path_segments(url, path);
  const auto& host = url.host_record();
  const bool names_host = host && host->kind == UrlHost::Kind::Opaque && host->domain == kSignInName;
  const bool names_path = segments && segments->front() == kSignInName;
  if (!names_host && !names_path) return std::nullopt;

  const FormPairs pairs = parse_form_urlencoded(url.query_record().value_or(std::string()));
  std::string code;
  if (auto value = first_pair(pairs, "code")) code = std::string(trim_white_space(*value));
  if (code.empty() && segments) {
    // Codes in the path are taken as written, not decoded.
    for (auto it = segments->rbegin(); it != segments->rend(); ++it) {
      if (!it->empty()) {
        code = std::string(trim_white_space(*it));
        break;
      }
    }
  }
  // For "zvk-quorvel:/desktop-login" the only segment is the sign-in name itself, which would
  // otherwise be taken as the code.
  if (code.empty() || code == kSignInName) return std::nullopt;

  LoginDeepLink link{std::move(code), std::nullopt};
  if (auto value = first_pair(pairs, "completion")) {
    std::string token(trim_white_space(*value));
    if (!token.empty()) link.completion = std::move(token);
  }
  return link;
}

std::vector<Url> deep_link_urls(const std::vector<std::string>& args) {
  std::vector<Url> urls;
  static const std::vector<std::string> schemes{std::string(kDeepLinkScheme)};
  for (const auto& arg : args) {
    if (auto link = shell::read_deep_link(arg, schemes)) urls.push_back(std::move(link->url));
  }
  return urls;
}

void handle_login_deep_link(const shell::App& app, const std::shared_ptr<DesktopState>& state,
                            const std::vector<Url>& urls) {
  if (!state) return;
  for (const auto& url : urls) {
    auto link = read_login_deep_link(url);
    if (!link) continue;
    std::string login_code;
    std::string verifier;
    {
      auto guard = state->pending_login.lock_or(kPendingLoginUnavailable);
      if (!guard) continue;
      std::optional<PendingDesktopLogin>& pending = **guard;
      // The token is stored before any poll is claimed, so an already running task sees it at its
      // next approval even when this link starts nothing.
      if (!pending || pending->login_code != link->login_code) continue;
      if (link->completion) pending->completion = link->completion;
      login_code = pending->login_code;
      verifier = pending->verifier;
    }
    auto web = resolve_web_url();
    if (!web) continue;
    std::string api = resolve_api_url(*web);
    // The window is shown for every matching link, including those whose poll claim fails below.
    show_main_window(app);
    // One link's poll task per pending sign-in, however many links come: it takes whichever token was
    // stored last at its next "approved".
    if (!claim_link_poll(*state, login_code, verifier)) continue;
    app.runtime().spawn(run_link_poll(app, state, std::move(api), std::move(login_code), std::move(verifier),
                                      std::move(*web)));
  }
}

void on_deep_link_event(const shell::App& app, const std::shared_ptr<DesktopState>& state,
                        const shell::AppEvent& event) {
  auto payload = read_json(event.payload);
  if (!payload || !payload->is_array()) return;
  std::vector<Url> urls;
  for (const auto& element : *payload) {
    if (!element.is_string()) return;
    auto url = Url::parse(element.get_ref<const std::string&>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  handle_login_deep_link(app, state, urls);
}

void on_second_instance(const shell::App& app, const std::shared_ptr<DesktopState>& state,
                        const std::vector<std::string>& args, const std::string&) {
  show_main_window(app);
  auto urls = deep_link_urls(args);
  if (!urls.empty()) handle_login_deep_link(app, state, urls);
}

void take_deep_links(const shell::App& app, std::shared_ptr<DesktopState> state) {
  if (auto* plugin = app.plugin<shell::DeepLinkPlugin>()) {
    auto links = plugin->current_links();
    // Handled only when the plug-in call succeeded and actually returned a list of links.
    if (links.ok() && links->has_value()) {
      std::vector<Url> urls;
      for (const auto& text : **links) {
        // Unlike the event payload, start-up texts that fail to parse are dropped one by one and
        // the rest are still handled.
        if (auto url = Url::parse(text)) urls.push_back(std::move(*url));
      }
      handle_login_deep_link(app, state, urls);
    }
  }
  // The listener is registered after the start-up links are handled. It holds the state by shared
  // pointer for as long as it stays registered.
  app.listen(std::string(shell::kDeepLinkEvent),
             [app, state = std::move(state)](const shell::AppEvent& event) {
               on_deep_link_event(app, state, event);
             });
}

}  // namespace zvk
