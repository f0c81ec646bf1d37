#pragma once

// Command calls from pages. The backend hands the shell a page call (who called, the command name, the
// payload, a call id); the shell checks it against the Authority, then gives it to the application's
// command handler as a CommandCall. The handler answers through the call's Reply.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/authority.h"

namespace zvk::shell {

// The payload the page passed: a JSON value (null when it passed none), or raw bytes.
using Bytes = std::vector<std::uint8_t>;
using Payload = std::variant<nlohmann::json, Bytes>;

// The answer to a page: a success carries JSON text (the page gets JSON.parse of it), a failure a JSON
// value (the page's promise is rejected with it unchanged; a string stays a string).
struct ReplyOutcome {
  bool ok = true;
  std::string success_json;  // when ok
  nlohmann::json failure;    // when !ok
};

// One-shot reply, copyable (all copies share one answer). May be answered from any thread; the first
// answer wins, later ones are ignored. The answer is delivered to the page on the main thread (the sink
// that the shell installs posts it there). When the last copy goes away unanswered, the page gets the
// failure "Command <name> did not answer", so that no promise stays pending for ever.
class Reply {
 public:
  using Sink = std::function<void(ReplyOutcome)>;
  Reply(std::string command, Sink sink);

  bool resolve(std::string json_text);  // true when this was the answer
  bool reject(nlohmann::json value);    // an error sentence: reject(error.sentence())
  bool answered() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct CommandCall {
  std::string command;
  Payload payload;
  CallOrigin origin;  // labels of the calling window and web view, the caller's document URL
  App app;            // the application handle of the calling web view
  Reply reply;
};

// The application's command handler: runs on the main thread, once per call that passed the grant
// check. Returns true when it took over the reply (it may move the call elsewhere, for instance into a
// task); false when it does not know the command: the shell then rejects the call with
// not_found_text and the handler must not have answered.
using CommandHandler = std::function<bool(CommandCall& call)>;

// "Command <name> not found"
std::string not_found_text(std::string_view command);

}  // namespace zvk::shell
