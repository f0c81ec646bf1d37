#pragma once

// The sample platform (desktop/tests/fixtures/platform/server.js) as the engine host's tests use it: the
// web origin that publishes a desktop engine, with the switches and the request log of its engine.js.
// Started on a free loopback port with an end of its own (--max-seconds) and the end of its input as a
// second one; killed and reaped by the destructor.

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http.h"
#include "support/process.h"

namespace zvk::testing {

class SamplePlatform {
 public:
  // `engine_version` 0 publishes no engine until a test publishes one.
  explicit SamplePlatform(int engine_version = 0) {
    SpawnOptions options;
    options.argv = {ZVK_TEST_NODE,
                    std::string(ZVK_TEST_FIXTURES) + "/platform/server.js",
                    "--port",
                    "0",
                    "--frame-port",
                    "0",
                    "--max-seconds",
                    "170",
                    "--exit-on-stdin-close",
                    "--engine-version",
                    std::to_string(engine_version)};
    options.stdin_mode = Stdio::Pipe;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Inherit;
    auto started = spawn(options);
    if (!started) {
      ADD_FAILURE() << started.error().sentence();
      return;
    }
    child_.emplace(std::move(started).value());
    // The "listening" line, within 10 s.
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    const std::regex listening("listening port=(\\d+)");
    std::smatch match;
    while (!std::regex_search(out, match, listening)) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{child_->stdout_pipe().get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        ADD_FAILURE() << "the sample platform did not start: " << out;
        return;
      }
      char buffer[256];
      const ssize_t n = ::read(child_->stdout_pipe().get(), buffer, sizeof buffer);
      if (n <= 0) {
        ADD_FAILURE() << "the sample platform ended: " << out;
        return;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    port_ = std::stoi(match[1]);
  }
  ~SamplePlatform() { stop(); }
  SamplePlatform(const SamplePlatform&) = delete;
  SamplePlatform& operator=(const SamplePlatform&) = delete;

  // Ends the server now: its address then refuses connections.
  void stop() {
    if (!child_) return;
    (void)child_->kill();
    (void)child_->wait();
    child_.reset();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Publishes `module` with a manifest made and signed (with the sample's key) for it, or with
  // `manifest_text` served as it is; gives the manifest the platform made.
  nlohmann::json publish(const std::string& module, std::optional<std::string> manifest_text = std::nullopt) {
    nlohmann::json body = {{"module", module}};
    if (manifest_text) body["manifest"] = *manifest_text;
    return post("/engine/publish", body);
  }
  nlohmann::json publish_sample(int version) { return post("/engine/publish", {{"version", version}}); }
  void publish_none() { post("/engine/publish", {{"none", true}}); }
  // "serve", "404", "500", "stall"; the module also "short", "long", "digest".
  void mode(const std::string& manifest, const std::string& module = "serve") {
    post("/engine/mode", {{"manifest", manifest}, {"module", module}});
  }
  // The paths of /desktop-engine/ requested so far (each entry: method, path, cacheControl).
  std::vector<nlohmann::json> requests() const {
    auto r = http_get(base() + "/engine/requests", {}, bounded());
    if (!r || r->status != 200) {
      ADD_FAILURE() << "the request log could not be read";
      return {};
    }
    return nlohmann::json::parse(r->body).get<std::vector<nlohmann::json>>();
  }
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> out;
    for (const auto& r : requests())
      out.push_back(r["path"]);
    return out;
  }
  void clear_requests() { post("/engine/requests/clear", nlohmann::json::object()); }

 private:
  static HttpOptions bounded() {
    HttpOptions options;
    options.total_timeout = std::chrono::seconds(10);
    return options;
  }
  nlohmann::json post(const std::string& path, const nlohmann::json& body) const {
    auto r = http_post(base() + path, body.dump(), {{"Content-Type", "application/json"}}, bounded());
    if (!r || r->status != 200) {
      ADD_FAILURE() << path << " failed: " << (r ? std::to_string(r->status) : r.error().sentence());
      return nullptr;
    }
    return nlohmann::json::parse(r->body);
  }

  std::optional<Child> child_;
  int port_ = 0;
};

}  // namespace zvk::testing
