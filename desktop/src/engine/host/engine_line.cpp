/*
 * Turns a JSON message into one line and writes it to the engine process held in the host's
 * process slot. Every public overload ends in write_engine_line. That function copies the
 * process's input, output turn and generation while holding the slot lock, then writes with the
 * lock released, so a slow engine never holds the slot. On success the caller gets the output turn
 * of the process the line went to. After a torn write, only that same process is killed, matched
 * by its generation.
 */
#include "engine/host/engine_line.h"

#include <chrono>

#include "engine/channel/engine_input.h"
#include "engine/host/engine_host_internals.h"
#include "engine/protocol/engine_messages.h"

namespace zvk {
namespace {

constexpr std::string_view kUnreachable = "Unable to reach the desktop engine";

// When `generation` is given, the write is pinned to that process: a line meant for a process that
// has since been replaced fails instead of reaching the new one. `output` is set only on success.
Status write_engine_line(EngineHost& host, std::optional<std::uint64_t> generation, std::string_view line,
                         std::shared_ptr<EngineOutputTurn>& output,
                         std::chrono::steady_clock::time_point deadline) {
  std::shared_ptr<EngineInput> input;
  std::shared_ptr<EngineOutputTurn> turn;
  std::uint64_t target = 0;
  {
    // Held only to pick the process: the write itself waits for the input's own turn.
    auto locked = EngineHostInternals::process_slot(host).lock();
    // A poisoned lock means the slot's contents are not read at all, and the write fails with the
    // host's state error.
    if (locked.poisoned) return Error(std::string(kEngineStateUnavailable));
    std::optional<EngineProcess>& slot = *locked.guard;
    if (!slot || (generation && *generation != slot->generation))
      return Error("The desktop engine is not running");
    input = slot->input;
    turn = slot->output;
    // `target` keeps the generation written to. This lets the kill below reach only that process.
    // For example, if generation 4 was written to and the slot now holds 5, nothing is killed.
    target = slot->generation;
  }

  EngineInput::Written written = input->write_line(line, deadline);
  if (!written.failure) {
    output = std::move(turn);
    return ok_status();
  }
  if (written.torn) {
    // The engine must not go on reading after a torn line: it is ended, and started again.
    auto locked = EngineHostInternals::process_slot(host).lock();
    if (!locked.poisoned && *locked.guard && (*locked.guard)->generation == target)
      (void)(*locked.guard)->child.kill();
  }
  // A timeout and a torn write give the same sentence, with the input's failure as its cause.
  return Error::caused(kUnreachable, *written.failure);
}

}  // namespace

Status send_engine_line(EngineHost& host, std::optional<std::uint64_t> generation,
                        const nlohmann::json& message) {
  std::shared_ptr<EngineOutputTurn> output;
  // This caller has no use for the output turn, so it is dropped here.
  return send_engine_line(host, generation, message, output);
}

Status send_engine_line(EngineHost& host, std::optional<std::uint64_t> generation,
                        const nlohmann::json& message, std::shared_ptr<EngineOutputTurn>& output) {
  // The deadline counts from the call: time spent behind other writers is part of it.
  return send_engine_line(host, generation, message, output,
                          std::chrono::steady_clock::now() + host.options().write_deadline);
}

Status send_engine_line(EngineHost& host, std::optional<std::uint64_t> generation,
                        const nlohmann::json& message, std::shared_ptr<EngineOutputTurn>& output,
                        std::chrono::steady_clock::time_point deadline) {
  auto line = engine_line_text(message);
  // A message that cannot be made into a line fails before the process slot is looked at.
  if (!line) return Error::caused(kUnreachable, line.error());
  return write_engine_line(host, generation, *line, output, deadline);
}

Status send_engine_line_text(EngineHost& host, std::optional<std::uint64_t> generation,
                             std::string_view line) {
  std::shared_ptr<EngineOutputTurn> output;
  // Unlike the JSON overloads, the text is written exactly as given, and the turn is dropped.
  return write_engine_line(host, generation, line, output,
                           std::chrono::steady_clock::now() + host.options().write_deadline);
}

}  // namespace zvk
