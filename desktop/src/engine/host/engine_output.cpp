/*
 * Handles each output line of one engine process. Requests run on host threads of their own,
 * within the host's admission limits. Requests beyond those limits get busy replies through
 * EngineBusyReplies. Replies go to their waiter, and other kinds are ignored.
 * make_engine_output_turn wires this into an EngineOutputTurn. Its handlers hold the host only
 * weakly and lock it for each call; once the host is gone, reading stops.
 */
#include "engine/host/engine_output.h"

#include "engine/host/engine_console.h"
#include "engine/host/engine_host_internals.h"
#include "engine/host/engine_line.h"
#include "engine/host/engine_request_reply.h"
#include "engine/protocol/engine_messages.h"
#include "support/text.h"

namespace zvk {

void handle_engine_line(const std::shared_ptr<EngineHost>& host, std::string_view text,
                        std::uint64_t generation, EngineBusyReplies& busy, bool& stop) {
  EngineLine line = classify_engine_line(text);
  if (line.kind == EngineLine::Kind::TooLarge) {
    // As a line too long: the engine is restarted rather than its output read on.
    print_engine_host_line(*host, std::string(kEngineLineTooLargeLine));
    stop = true;
    return;
  }
  if (line.kind == EngineLine::Kind::Request) {
    const std::size_t bytes = text.size();
    // Admission counts the request line's bytes. They are given back exactly once: by Done when
    // the thread runs, or below when it never starts.
    if (!EngineHostInternals::admit_engine_request(*host, bytes)) {
      // post fails only when its writer thread cannot be started, and then reading ends.
      if (!busy.post(host, std::move(line.id))) stop = true;
      return;
    }
    const bool started =
        spawn_host_thread(*host, [host, id = std::move(line.id), method = std::move(line.method),
                                  params = std::move(line.params), generation, bytes]() mutable {
          // Done gives the bytes back in its destructor, so they are released however the thread
          // body ends.
          struct Done {
            EngineHost& host;
            std::size_t bytes;
            ~Done() { EngineHostInternals::release_engine_request(host, bytes); }
          } done{*host, bytes};
          reply_to_engine_request(host, std::move(id), std::move(method), std::move(params), generation);
        });
    if (!started) {
      // No thread owns the admission, so it is released here.
      EngineHostInternals::release_engine_request(*host, bytes);
      stop = true;
    }
    return;
  }
  if (line.kind != EngineLine::Kind::Reply) return;
  std::shared_ptr<ReplySlot> waiter = EngineHostInternals::take_reply(*host, line.id);
  // A reply whose id has no waiter is dropped.
  if (!waiter) return;
  waiter->deliver(std::move(line.outcome));
}

std::shared_ptr<EngineOutputTurn> make_engine_output_turn(const std::shared_ptr<EngineHost>& host, Fd output,
                                                          std::uint64_t generation) {
  // The host's process slot holds this turn, so a strong capture here would keep the host alive
  // through its own slot.
  const std::weak_ptr<EngineHost> weak = host;
  // The busy replies to this process, written by a thread of their own.
  auto busy = std::make_shared<EngineBusyReplies>(generation);
  EngineOutputHandlers handlers;
  handlers.line = [weak, busy, generation](std::string_view line, bool& stop) {
    auto held = weak.lock();
    if (!held) {
      stop = true;
      return;
    }
    handle_engine_line(held, line, generation, *busy, stop);
  };
  handlers.report = [weak](std::string line) {
    if (auto held = weak.lock()) print_engine_host_line(*held, std::move(line));
  };
  handlers.ended = [weak, generation] {
    // The generation lets the supervisor tell which process ended.
    if (auto held = weak.lock()) send_engine_control(*held, EngineControl::exited(generation));
  };
  return std::make_shared<EngineOutputTurn>(std::move(output), std::move(handlers));
}

}  // namespace zvk
