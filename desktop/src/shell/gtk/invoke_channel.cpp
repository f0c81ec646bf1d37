#include "shell/gtk/invoke_channel.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/gtk/main_thread_check.h"
#include "support/crypto.h"
#include "support/json_writer.h"
#include "support/url.h"

namespace zvk::shell::gtk {
namespace {

// A JSON string literal of `text` (bytes that are not UTF-8 become U+FFFD).
std::string json_string(const std::string& text) {
  return write_json_replacing_invalid_utf8(nlohmann::json(text));
}

// Tickets a page's web processes asked for and have not used yet; WebKit starts at most a few per page
// (one per process swap), so older ones than this are dropped.
constexpr std::size_t kMaxWaitingTickets = 8;
constexpr std::size_t kMaxWaitingScripts = 16;

std::size_t held_size(const ChannelMessage& message) {
  std::size_t bytes = message.caller_url.size();
  for (const auto& text : message.calls)
    bytes += text.size();
  return bytes;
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
  expect_main_thread();
  server_->attach(this);
  user_messages_ = connect_signal(view_, "user-message-received", &InvokeChannel::on_user_message, this);
  uri_changes_ = connect_signal(view_, "notify::uri", &InvokeChannel::on_uri_changed, this);
}

InvokeChannel::~InvokeChannel() {
  server_->detach(this);
}

std::uint64_t InvokeChannel::page_id() const {
  return webkit_web_view_get_page_id(view_);
}

std::string InvokeChannel::give_ticket() {
  expect_main_thread();
  std::string ticket = hex_lower(random_bytes(16));
  tickets_.push_back(ticket);
  if (tickets_.size() > kMaxWaitingTickets) tickets_.pop_front();
  return ticket;
}

bool InvokeChannel::take_ticket(std::string_view ticket) {
  for (auto it = tickets_.begin(); it != tickets_.end(); ++it) {
    if (*it == ticket) {
      tickets_.erase(it);
      return true;
    }
  }
  return false;
}

gboolean InvokeChannel::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  auto* channel = static_cast<InvokeChannel*>(self);
  if (g_strcmp0(webkit_user_message_get_name(message), kChannelTicketMessage) != 0) return FALSE;
  std::string ticket = channel->give_ticket();
  webkit_user_message_send_reply(
      message, webkit_user_message_new(kChannelTicketMessage, g_variant_new_string(ticket.c_str())));
  return TRUE;
}

void InvokeChannel::channel_message(ChannelMessage& message) {
  if (message.kind == ChannelMessageKind::Document) {
    if (message.document != document_) {
      ready_.clear();  // answers of the document before go nowhere
      leaving_.clear();
    }
    document_ = message.document;
    hear_held();  // those of the document before are dropped
    return;
  }
  if (message.kind != ChannelMessageKind::Calls) return;
  switch (fate_of(message)) {
    case CallsFate::Heard:
      hear(message);
      return;
    case CallsFate::Held:
      hold(std::move(message));
      return;
    case CallsFate::Dropped:
      return;
  }
}

InvokeChannel::CallsFate InvokeChannel::fate_of(const ChannelMessage& message) const {
  // A document that has been replaced, or is being left: the page that made the calls is gone.
  if (message.document != document_ || message.document == leaving_) return CallsFate::Dropped;
  const char* view_uri = webkit_web_view_get_uri(view_);
  if (view_uri && same_document_origin(message.caller_url, view_uri)) return CallsFate::Heard;
  return CallsFate::Held;
}

void InvokeChannel::hold(ChannelMessage message) {
  held_bytes_ += held_size(message);
  held_.push_back(std::move(message));
  while (held_.size() > kMaxHeldMessages || (held_bytes_ > kMaxHeldBytes && held_.size() > 1)) {
    refuse(held_.front(), kTooManyCallsHeldText);
    take_oldest_held();
  }
  if (!held_deadline_) {
    held_deadline_ = SourceId(g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(kHeldCallsDeadline).count()),
        &InvokeChannel::on_held_deadline, this, nullptr));
  }
}

ChannelMessage InvokeChannel::take_oldest_held() {
  ChannelMessage oldest = std::move(held_.front());
  held_.pop_front();
  held_bytes_ -= held_size(oldest);
  return oldest;
}

void InvokeChannel::hear_held() {
  // A handler may change the view's location, which brings this back: the outer pass goes on in order.
  if (hearing_held_ || held_.empty()) return;
  hearing_held_ = true;
  std::weak_ptr<bool> alive = alive_;  // a handler may end the window, and this channel with it
  // Each message once; a handler that forgets the calls empties the queue under this pass.
  for (std::size_t left = held_.size(); left > 0 && !held_.empty(); --left) {
    ChannelMessage message = take_oldest_held();
    switch (fate_of(message)) {
      case CallsFate::Heard:
        hear(message);
        if (alive.expired()) return;
        break;
      case CallsFate::Held:
        held_bytes_ += held_size(message);
        held_.push_back(std::move(message));
        break;
      case CallsFate::Dropped:
        break;
    }
  }
  hearing_held_ = false;
  if (held_.empty()) held_deadline_.remove();
}

gboolean InvokeChannel::on_held_deadline(gpointer self) {
  auto* channel = static_cast<InvokeChannel*>(self);
  channel->held_deadline_.release();
  std::weak_ptr<bool> alive = channel->alive_;
  channel->hear_held();
  if (alive.expired()) return G_SOURCE_REMOVE;
  while (!channel->held_.empty())
    channel->refuse(channel->take_oldest_held(), kCallsHeldTooLongText);
  return G_SOURCE_REMOVE;
}

void InvokeChannel::on_uri_changed(WebKitWebView*, GParamSpec*, gpointer self) {
  static_cast<InvokeChannel*>(self)->hear_held();
}

void InvokeChannel::refuse(const ChannelMessage& message, const char* sentence) {
  dispatching_ = true;
  for (const auto& text : message.calls)
    refuse_call(text, message.document, sentence);
  dispatching_ = false;
  send_answers();
}

void InvokeChannel::refuse_call(const std::string& text, const std::string& document, std::string sentence) {
  auto id = transport_call_id(text);
  if (!id) return;  // nothing to answer
  callers_.insert_or_assign(*id, document);
  ReplyOutcome refused;
  refused.ok = false;
  refused.failure = std::move(sentence);
  answer(*id, refused);
}

void InvokeChannel::hear(ChannelMessage& message) {
  // A handler may end the window, and this channel with it.
  std::weak_ptr<bool> alive = alive_;
  // Answers given while the calls are handed over wait for the end, so that they go in one message.
  dispatching_ = true;
  // WebKit serializes an opaque origin as "null".
  const bool opaque = message.caller_origin == "null";
  for (const auto& text : message.calls) {
    auto call = parse_transport_message(text);
    if (!call) {
      // Refused before any grant check: the reason goes back, when there is an id to answer.
      refuse_call(text, message.document, call.error().sentence());
      continue;
    }
    // A page reusing a waiting id replaces it; the earlier call's promise is settled by the later answer.
    callers_.insert_or_assign(call->call_id, message.document);
    handler_(ChannelCall{message.caller_url, opaque, std::move(*call)});
    if (alive.expired()) return;
  }
  dispatching_ = false;
  send_answers();
}

void InvokeChannel::answer(const std::string& call_id, const ReplyOutcome& outcome) {
  expect_main_thread();
  auto found = callers_.find(call_id);
  if (found == callers_.end()) return;
  std::string document = std::move(found->second);
  callers_.erase(found);
  // The answer belongs to the document that called; a newer document never sees it.
  if (document != document_) return;
  auto entry = [&](bool ok, const std::string& value) {
    return json_string(call_id) + (ok ? ",true," : ",false,") + json_string(value);
  };
  std::string answer = entry(
      outcome.ok, outcome.ok ? outcome.success_json : write_json_replacing_invalid_utf8(outcome.failure));
  // Every message fits in one frame: an answer that cannot is refused in its place, and the answers
  // waiting go before one that would make theirs too long. Room for the array's closing bracket and
  // the bracket or comma before the answer.
  const std::size_t room = kMaxChannelFrame - answers_message_overhead(document_) - 2;
  if (answer.size() > room) {
    answer = entry(false, write_json_replacing_invalid_utf8(nlohmann::json(kAnswerTooLargeText)));
  }
  if (!ready_.empty() && ready_.size() + answer.size() > room) send_answers();
  ready_.append(ready_.empty() ? "[" : ",").append(answer);
  if (!dispatching_) send_answers();
}

void InvokeChannel::document_committed() {
  expect_main_thread();
  std::erase_if(callers_, [this](const auto& caller) {
    return caller.second != document_ || caller.second == leaving_;
  });
  hear_held();
}

void InvokeChannel::forget_calls() {
  callers_.clear();
  held_.clear();
  held_bytes_ = 0;
  held_deadline_.remove();
}

void InvokeChannel::evaluate(const std::string& script) {
  expect_main_thread();
  // No script of the client's is that long; one that is could not reach the page.
  if (evaluate_message("").size() + script.size() > kMaxChannelFrame) return;
  if (waiting_scripts_.empty() && server_->send(this, evaluate_message(script))) return;
  waiting_scripts_.push_back(script);
  if (waiting_scripts_.size() > kMaxWaitingScripts) waiting_scripts_.pop_front();
}

void InvokeChannel::connected() {
  auto waiting = std::move(waiting_scripts_);
  waiting_scripts_.clear();
  for (const auto& script : waiting)
    (void)server_->send(this, evaluate_message(script));
}

void InvokeChannel::send_answers() {
  if (ready_.empty()) return;
  std::string answers = std::move(ready_) + "]";
  ready_.clear();
  server_->send(this, answers_message(document_, answers));
}

}  // namespace zvk::shell::gtk
