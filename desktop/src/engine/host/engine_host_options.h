#pragma once

// The host's times. The defaults are the shipped client's; only the unit tests pass others, through
// the options overload of create_engine_host, which no variable, argument or file reaches.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace zvk {

struct EngineHostOptions {
  using Duration = std::chrono::milliseconds;
  // Restart delays, indexed by the smaller of the restart count and 4.
  std::array<Duration, 5> restart_delays{std::chrono::seconds(1), std::chrono::seconds(5),
                                         std::chrono::seconds(15), std::chrono::seconds(30),
                                         std::chrono::seconds(60)};
  // An engine that ended this long after its pass began starts the delays over.
  Duration long_run = std::chrono::seconds(300);
  // How long an engine has to end after the shutdown line before it is killed.
  Duration shutdown_grace = std::chrono::seconds(10);
  // How long stop_desktop_engine waits for the supervisor.
  Duration stop_wait = std::chrono::seconds(20);
  // How long request_engine_identity waits for the answer.
  Duration identity_wait = std::chrono::seconds(30);
  // How long one line may take to go into the engine's input before the write gives up.
  Duration write_deadline = std::chrono::seconds(5);
  // The session relay's pass interval, and how long a pass waits for the main window's cookies.
  Duration session_interval = std::chrono::seconds(5);
  Duration cookie_wait = std::chrono::seconds(2);
  // Where the host's lines go (each with its line feed); empty: standard error.
  std::function<void(const std::string&)> print_line;
  // The longest wait of the manifest checker between two passes.
  Duration manifest_check_interval = std::chrono::seconds(60);
  // The time limit of each manifest or module request.
  Duration fetch_timeout = std::chrono::seconds(60);
  // The key that manifests must be signed with, in hexadecimal; none: the built-in trust key.
  std::optional<std::string> trust_key;
  // Requires signatures whatever the web origin, so that the signature path runs on a loopback origin.
  bool force_signature_check = false;
};

}  // namespace zvk
