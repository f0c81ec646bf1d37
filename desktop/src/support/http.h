#pragma once

// A small blocking HTTP client on libcurl: one request per call, http and https only, TLS certificates
// and host names always verified, redirects followed only when asked. Safe to call from any thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zvk {

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

// The first header of that name, compared without regard to ASCII case; null when there is none.
const HttpHeader* find_header(const std::vector<HttpHeader>& headers, std::string_view name);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent for POST (even when empty) and for any method when not empty
};

struct HttpOptions {
  std::optional<std::chrono::milliseconds> connect_timeout;  // none: the library's own limit
  std::optional<std::chrono::milliseconds> total_timeout;    // none: no limit
  std::optional<std::size_t> max_body_bytes;                 // a longer body fails the request
  // With max_body_bytes: a longer body is cut there and the response marked `body_cut`, instead of
  // failing the request; nothing beyond the cap is read.
  bool cut_body_at_cap = false;
  // For a caller that judges the status before the body: a final status outside 200-299 ends the
  // transfer once its head is in (the body is not read, and stays empty), and a failure after the final
  // head (the body too long, cut off, stalled) gives the response with its status, headers and
  // `body_error` instead of failing the request.
  bool status_before_body = false;
  bool follow_redirects = false;  // to http and https targets only
  long max_redirects = 10;
  // The transfer is abandoned when fewer than `bytes_per_second` arrive for `time` in a row, so a server
  // that stalls mid-answer cannot hold the caller without a total limit.
  struct LowSpeedLimit {
    long bytes_per_second = 1;
    std::chrono::seconds time{30};
  };
  std::optional<LowSpeedLimit> low_speed;
  // The transfer is abandoned when, once `grace` has passed since it began, fewer body bytes have arrived
  // on average than `bytes_per_second`: a server that drips its answer just fast enough to pass the
  // low-speed limit cannot hold the caller for hours. Checked at least about once a second.
  struct MinimumAverageRate {
    std::size_t bytes_per_second = 1;
    std::chrono::milliseconds grace{30000};
  };
  std::optional<MinimumAverageRate> min_average_rate;
  // The request and every redirect it follows must be https: a plain http URL, and a redirect to one,
  // fail the request.
  bool https_only = false;
  // Once raised, the transfer is abandoned (within about a second): the owner of the work is ending.
  std::shared_ptr<const std::atomic<bool>> cancel;
  // The certificates that are trusted for TLS instead of the system's store (none: the system's): a
  // file of them, or the PEM text itself (which wins when both are given).
  std::optional<std::filesystem::path> ca_file;
  std::optional<std::string> ca_certificates;
};

struct HttpResponse {
  int status = 0;
  std::string reason;               // the reason phrase of the server's status line (HTTP/2 sends none)
  std::vector<HttpHeader> headers;  // of the final response, in the order received
  std::string body;
  std::string url;        // of the final response, after any redirects
  bool body_cut = false;  // the body went on past max_body_bytes (cut_body_at_cap)
  // With status_before_body: why the body could not be read, as the request's error sentence
  // ("HTTP request to http://host:port failed: the response ended early").
  std::optional<std::string> body_error;

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// The standard reason phrase of a status code ("Not Found"), none for a code without one.
std::optional<std::string_view> standard_reason_phrase(int status);
// The code, a blank and its standard reason phrase, or "<unknown status code>": "503 Service Unavailable".
std::string describe_status(int status);

// Any status the server answers is a response; a failure to get one is an error sentence
// ("HTTP request to http://host:port failed: connection refused").
Result<HttpResponse> http_request(const HttpRequest& request, const HttpOptions& options = {});
Result<HttpResponse> http_get(std::string url, std::vector<HttpHeader> headers = {},
                              const HttpOptions& options = {});
Result<HttpResponse> http_post(std::string url, std::string body, std::vector<HttpHeader> headers = {},
                               const HttpOptions& options = {});

}  // namespace zvk
