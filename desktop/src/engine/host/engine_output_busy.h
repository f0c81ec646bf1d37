#pragma once

// The busy replies to one engine process. The requests it sends beyond those served at once are
// answered with the busy sentence, but never by the thread that reads its output: the reader hands each
// reply over here and goes on at once, and one writer thread (started when a reply waits and none runs,
// ended when none is left) writes them in the order they came, each within the host's write deadline.
// So an engine that floods requests while it does not read its input holds up that writer alone, never
// the reading of its replies and lines meanwhile.
//
// What waits is bounded: a reply that would take the waiting ones beyond kEngineBusyRepliesWaitingMax
// bytes is dropped, and the first one a process loses is told in one line of the host. An engine that
// does not read its input gets no reply either way.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zvk {

class EngineHost;

inline constexpr std::size_t kEngineBusyRepliesWaitingMax = 1024 * 1024;
inline constexpr std::string_view kEngineBusyRepliesDroppedLine =
    "ZVK Quorvel desktop engine is not taking the replies to its requests; busy replies beyond 1 MiB waiting "
    "for it are dropped.";

class EngineBusyReplies {
 public:
  // For the engine process of `generation`: only that process is ever written to.
  explicit EngineBusyReplies(std::uint64_t generation);
  EngineBusyReplies(const EngineBusyReplies&) = delete;
  EngineBusyReplies& operator=(const EngineBusyReplies&) = delete;

  // Queues the busy reply to the request `id` and starts the writer when none runs. False when that
  // thread cannot be made (reported as the fatal error "failed to spawn thread"), which ends the reading.
  bool post(const std::shared_ptr<EngineHost>& host, std::string id);

 private:
  struct State {
    explicit State(std::uint64_t generation) : generation(generation) {}
    const std::uint64_t generation;
    std::mutex mutex;
    std::deque<std::string> waiting;  // guarded by mutex: the ids, oldest first
    std::size_t bytes = 0;            // guarded by mutex: what the waiting replies count for
    bool writing = false;             // guarded by mutex: the writer thread runs
    bool dropped = false;             // guarded by mutex: a reply was dropped, and told
  };
  // The writer thread's body: writes until none waits.
  static void write_waiting(const std::shared_ptr<State>& state, EngineHost& host);

  const std::shared_ptr<State> state_;
};

}  // namespace zvk
