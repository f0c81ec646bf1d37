#include "shell/gtk/invoke_channel.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/url.h"

namespace zvk::shell::gtk {
namespace {

// A JSON string literal of `text` (bytes that are not UTF-8 become U+FFFD).
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool same_document_origin(const std::string& a, const std::string& b) {
  auto without_fragment = [](const std::string& url) { return url.substr(0, url.find('#')); };
  // The origin the access authority judges by, and for other URLs with a host (the local scheme's
  // pages, file:) the same tuple of scheme, host and port.
  auto tuple_of = [](const std::optional<Url>& url) -> std::optional<UrlOrigin> {
    if (!url) return std::nullopt;
    UrlOrigin origin = url->origin();
    if (!origin.opaque) return origin;
    if (!url->host_record()) return std::nullopt;
    return UrlOrigin{false, url->scheme(), *url->host_record(), url->port_number()};
  };
  auto ta = tuple_of(Url::parse(a));
  auto tb = tuple_of(Url::parse(b));
  if (ta && tb) return *ta == *tb;
  return without_fragment(a) == without_fragment(b);
}

InvokeChannel::InvokeChannel(WebKitWebView* view, std::shared_ptr<PageChannelServer> server, Handler handler)
    : view_(view), server_(std::move(server)), handler_(std::move(handler)) {
  server_->attach(this);
}

InvokeChannel::~InvokeChannel() {
  server_->detach(this);
}

std::uint64_t InvokeChannel::page_id() const {
  return webkit_web_view_get_page_id(view_);
}

void InvokeChannel::channel_message(ChannelMessage& message) {
  if (message.kind == ChannelMessageKind::Document) {
    if (message.document != document_) ready_.clear();  // answers of the document before go nowhere
    document_ = message.document;
    return;
  }
  if (message.kind != ChannelMessageKind::Calls) return;
  const char* view_uri = webkit_web_view_get_uri(view_);
  // A document that has been replaced, or a location of another origin than the view now shows: the
  // calls are dropped; the page that made them is gone.
  if (message.document != document_ || !view_uri || !same_document_origin(message.caller_url, view_uri))
    return;
  // A handler may end the window, and this channel with it.
  std::weak_ptr<bool> alive = alive_;
  // Answers given while the calls are handed over wait for the end, so that they go in one message.
  dispatching_ = true;
  for (auto& call : message.calls) {
    handler_(ChannelCall{message.caller_url, std::move(call), message.document});
    if (alive.expired()) return;
  }
  dispatching_ = false;
  send_answers();
}

void InvokeChannel::answer(const std::string& document, const std::string& call_id, bool ok,
                           const std::string& json_text) {
  if (document != document_) return;
  ready_.append(ready_.empty() ? "[" : ",")
      .append(json_string(call_id))
      .append(ok ? ",true," : ",false,")
      .append(json_string(json_text));
  if (!dispatching_) send_answers();
}

void InvokeChannel::send_answers() {
  if (ready_.empty()) return;
  std::string answers = std::move(ready_) + "]";
  ready_.clear();
  server_->send(this, answers_message(document_, answers));
}

}  // namespace zvk::shell::gtk
