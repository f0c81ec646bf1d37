/*
 * Reaches the host's private reply map and its in-flight counters. It takes waiting replies out of
 * the map one at a time or all at once, and admits or releases engine requests against the count
 * and byte limits.
 */
#include "engine/host/engine_host_internals.h"

#include "engine/host/engine_request_reply.h"

namespace zvk {

std::shared_ptr<ReplySlot> EngineHostInternals::take_reply(EngineHost& host, const std::string& id) {
  auto pending = host.pending_requests_.lock();
  if (pending.poisoned) return nullptr;
  auto it = pending.guard->find(id);
  if (it == pending.guard->end()) return nullptr;
  // The reply is moved out before the entry is erased, so the caller holds its only map-taken
  // reference.
  std::shared_ptr<ReplySlot> reply = std::move(it->second);
  pending.guard->erase(it);
  return reply;
}

std::unordered_map<std::string, std::shared_ptr<ReplySlot>> EngineHostInternals::take_every_reply(
    EngineHost& host) {
  std::unordered_map<std::string, std::shared_ptr<ReplySlot>> taken;
  auto pending = host.pending_requests_.lock();
  // The swap leaves the host's map empty, so later answers find no waiter.
  if (!pending.poisoned) taken.swap(*pending.guard);
  return taken;
}

bool EngineHostInternals::admit_engine_request(EngineHost& host, std::size_t bytes) {
  // fetch_add returns the earlier count. The call that finds the maximum already counted fails,
  // and so does one whose bytes would push the total past the byte limit.
  const bool room = host.engine_requests_in_flight_.fetch_add(1) < kEngineRequestsInFlightMax;
  const bool bytes_room =
      host.engine_request_bytes_in_flight_.fetch_add(bytes) + bytes <= kEngineRequestBytesInFlightMax;
  if (room && bytes_room) return true;
  // Both counters were raised even when only one limit failed, so both are lowered again to leave
  // nothing counted.
  release_engine_request(host, bytes);
  return false;
}

void EngineHostInternals::release_engine_request(EngineHost& host, std::size_t bytes) {
  host.engine_requests_in_flight_.fetch_sub(1);
  host.engine_request_bytes_in_flight_.fetch_sub(bytes);
}

}  // namespace zvk
