/*
 * Gives each command call a one-shot answer: every Reply copy points at one Shared record, whose
 * answer() lets only the first resolve or reject reach the sink, and whose destructor sends the
 * did-not-answer failure when the last copy goes unanswered.
 */
#include "shell/command.h"

namespace zvk::shell {

struct Reply::Shared {
  std::string command;
  Sink sink;
  std::atomic<bool> done{false};

  bool answer(ReplyOutcome outcome) {
    // exchange sets and tests in one atomic step, so when two threads answer at once exactly one
    // reaches the sink.
    if (done.exchange(true)) return false;
    if (sink) sink(std::move(outcome));
    return true;
  }
  ~Shared() {
    if (!done.load()) {
      ReplyOutcome outcome;
      outcome.ok = false;
      outcome.failure = "Command " + command + " did not answer";
      answer(std::move(outcome));
    }
  }
};

Reply::Reply(std::string command, Sink sink) : shared_(std::make_shared<Shared>()) {
  shared_->command = std::move(command);
  shared_->sink = std::move(sink);
}

bool Reply::resolve(std::string json_text) {
  if (!shared_) return false;
  ReplyOutcome outcome;
  outcome.ok = true;
  outcome.success_json = std::move(json_text);
  return shared_->answer(std::move(outcome));
}

bool Reply::reject(nlohmann::json value) {
  if (!shared_) return false;
  ReplyOutcome outcome;
  outcome.ok = false;
  outcome.failure = std::move(value);
  return shared_->answer(std::move(outcome));
}

bool Reply::answered() const {
  return !shared_ || shared_->done.load();
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace zvk::shell
