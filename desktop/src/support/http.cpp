/*
 * Sends HTTP and HTTPS requests through libcurl's easy interface and collects the last response's
 * status, reason phrase, headers, body and final URL. http_request checks the URL, method and
 * headers before anything is sent, builds curl's header list, then fills one Exchange. The body,
 * header and progress callbacks share that Exchange through curl's user pointer while
 * curl_easy_perform runs. A callback that stops the transfer sets a flag saying why (size cap,
 * cancel, slow rate, skipped body), and describe_failure turns those flags and curl's code into
 * the sentence after "HTTP request to <origin> failed". http_get and http_post only build a
 * request and call http_request.
 */
#include "support/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "support/system_error.h"
#include "support/text.h"

namespace zvk {
namespace {

// These deleters let unique_ptr free each curl object with its own function on every return path
// of http_request.
struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlString = std::unique_ptr<char, CurlFree>;

// A failed global initialisation is kept too, so every later request in the process reports that
// the library could not start.
bool curl_ready() {
  // Once per process, before any handle; C++ makes the initialisation of a local static thread-safe.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// The optional white space around a header field's name and value is space and tab; a line ends in
// CR LF.
constexpr std::string_view kOws = " \t";
// Header lines reach on_header with their CR LF, so trimming these also turns the blank line that
// ends a head into an empty view.
constexpr std::string_view kOwsOrLineEnd = " \t\r\n";

// State of one transfer, read and written by the callbacks and read afterwards; it lives on
// http_request's stack, so the pointers given to curl stay valid through curl_easy_perform.
struct Exchange {
  HttpResponse response;
  // The body size limit; none means any size is kept.
  std::optional<std::size_t> cap;
  // With a cap, keep exactly the first cap bytes and report success with body_cut instead of
  // failing.
  bool cut_at_cap = false;
  bool cap_exceeded = false;
  std::optional<HttpOptions::MinimumAverageRate> min_rate;
  // Set just before curl_easy_perform; the average rate is measured from this moment.
  std::chrono::steady_clock::time_point started;
  bool too_slow = false;
  bool https_only = false;
  std::shared_ptr<const std::atomic<bool>> cancel;
  bool cancelled = false;
  // Lets the callbacks ask curl for the status code received so far.
  CURL* handle = nullptr;
  bool status_before_body = false;
  bool final_head = false;    // a head of status 200 or more has ended (its blank line is in)
  bool body_skipped = false;  // status_before_body stopped the transfer at an unsuccessful status
};

// libcurl calls this while the transfer runs, also while nothing arrives (about once a second then).
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  // A non-zero return aborts the transfer; the flag set first tells describe_failure which cause
  // to report.
  auto* ex = static_cast<Exchange*>(user);
  if (ex->cancel && ex->cancel->load()) {
    ex->cancelled = true;
    return 1;
  }
  if (!ex->min_rate) return 0;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ex->started);
  // Inside the grace period no rate is judged, so a transfer is not failed on its first moments.
  if (elapsed <= ex->min_rate->grace) return 0;
  // bytes / seconds < rate, without dividing: bytes * 1000 < rate * milliseconds.
  const auto have = static_cast<long double>(std::max<curl_off_t>(0, received)) * 1000.0L;
  const auto want =
      static_cast<long double>(ex->min_rate->bytes_per_second) * static_cast<long double>(elapsed.count());
  if (have >= want) return 0;
  ex->too_slow = true;
  return 1;
}

// Gives 0 while no status is known, because a failing getinfo leaves the initial value.
long current_status(const Exchange& ex) {
  long status = 0;
  curl_easy_getinfo(ex.handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Returning anything but n makes curl stop with CURLE_WRITE_ERROR; http_request tells a wanted
// stop from a failure by the flags set here.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  // The first body chunk of a response outside 200..299 stops the transfer, so such a body is
  // never stored.
  if (ex->status_before_body) {
    const long status = current_status(*ex);
    if (status < 200 || status > 299) {
      ex->body_skipped = true;
      return 0;
    }
  }
  // Example: cap 100, 90 bytes kept, chunk of 20: 110 exceeds 100, so with cut_at_cap the first 10
  // bytes are appended, making exactly 100, and the transfer stops.
  if (ex->cap && ex->response.body.size() + n > *ex->cap) {
    ex->cap_exceeded = true;
    if (ex->cut_at_cap) {
      try {
        ex->response.body.append(data, *ex->cap - ex->response.body.size());
      } catch (...) {
        ex->cap_exceeded = false;  // a failure to keep the body, not a cut
      }
    }
    return 0;
  }
  // An allocation failure must not throw through curl's C code; returning 0 stops the transfer as
  // a write error instead.
  try {
    ex->response.body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  // Trailing white space and the line end go; on an empty result the head is over.
  const std::string_view line = trim_any_of_end(std::string_view(data, n), kOwsOrLineEnd);
  try {
    if (line.empty()) {
      // The blank line that ends a head; an interim (1xx) head is followed by the real one.
      if (current_status(*ex) >= 200) ex->final_head = true;
      return n;
    }
    if (line.starts_with("HTTP/")) {
      ex->final_head = false;
      // A new response begins (after a 100 Continue or a redirect): only the last one counts.
      ex->response.headers.clear();
      ex->response.reason.clear();
      // "HTTP/1.1 404 Not Found" gives the reason "Not Found"; "HTTP/2 200" has no second space,
      // so its reason is empty.
      std::string_view rest = line;
      std::size_t sp = rest.find(' ');
      rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
      std::size_t sp2 = rest.find(' ');
      ex->response.reason = sp2 == std::string_view::npos
                                ? std::string()
                                : std::string(trim_any_of_start(rest.substr(sp2 + 1), kOws));
      return n;
    }
    // A line without a colon, or starting with one, is dropped rather than stored as a header.
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      // The name is trimmed on both sides; the value only at its start, since the whole line's end
      // was trimmed already.
      std::string_view name = trim_any_of_end(trim_any_of_start(line.substr(0, colon), kOws), kOwsOrLineEnd);
      ex->response.headers.push_back(
          {std::string(name), std::string(trim_any_of_start(line.substr(colon + 1), kOws))});
    }
  } catch (...) {
    // A throwing allocation stops the transfer instead of escaping into the C library.
    return 0;
  }
  return n;
}

// Where the request goes, for error sentences: scheme, host and port only, so that nothing from the
// path or query (which may carry tokens) is repeated.
std::string origin_of(CURLU* url) {
  auto part = [url](CURLUPart which) {
    char* out = nullptr;
    if (curl_url_get(url, which, &out, 0) != CURLUE_OK) return std::string();
    CurlString owned(out);
    return std::string(out);
  };
  std::string origin = part(CURLUPART_SCHEME) + "://" + part(CURLUPART_HOST);
  std::string port = part(CURLUPART_PORT);
  if (!port.empty()) origin += ":" + port;
  return origin;
}

// The callbacks' flags are checked before curl's code because their aborts reach here only as a
// write or callback error; the size check also covers curl's own limit, CURLE_FILESIZE_EXCEEDED.
std::string describe_failure(CURLcode code, CURL* handle, const Exchange& ex) {
  if (ex.cap_exceeded || code == CURLE_FILESIZE_EXCEEDED) {
    return "the response body is larger than " + std::to_string(ex.cap.value_or(0)) + " bytes";
  }
  if (ex.cancelled) return "the request was cancelled";
  if (ex.too_slow && ex.min_rate) {
    return "the answer arrived slower than " + std::to_string(ex.min_rate->bytes_per_second) +
           " bytes per second on average";
  }
  // The request's own URL was checked before it was sent: only a redirect can lead elsewhere.
  if (ex.https_only && code == CURLE_UNSUPPORTED_PROTOCOL)
    return "a redirect to a URL that is not https was refused";
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "only http and https URLs are allowed";
    case CURLE_URL_MALFORMAT:
      return "the URL is not valid";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the host name could not be resolved";
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "the proxy host name could not be resolved";
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
      // The operating system's cause is used when curl kept one, else a plain sentence.
      return os_errno != 0 ? describe_errno(static_cast<int>(os_errno)) : "could not connect";
    }
    case CURLE_OPERATION_TIMEDOUT:
      return "timed out";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the server's TLS certificate is not trusted";
    case CURLE_SSL_CONNECT_ERROR:
      return "the TLS handshake failed";
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_GOT_NOTHING:
      return "the server closed the connection without answering";
    case CURLE_SEND_ERROR:
      return "the connection failed while sending";
    case CURLE_RECV_ERROR:
      return "the connection failed while receiving";
    case CURLE_PARTIAL_FILE:
      return "the response ended early";
    case CURLE_WEIRD_SERVER_REPLY:
      return "the server's answer is not HTTP";
    case CURLE_OUT_OF_MEMORY:
      return "out of memory";
    default: {
      // Codes not listed fall back to curl's own text, lowercased to fit inside the sentence.
      return ascii_lowercase(curl_easy_strerror(code));
    }
  }
}

// A NUL counts too: curl receives these as C strings, which would end at it.
bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos || s.find('\0') != std::string_view::npos;
}

}  // namespace

// Names compare without regard to ASCII case; with a repeated header only the first one is found.
const HttpHeader* find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (equals_ignoring_ascii_case(h.name, name)) return &h;
  }
  return nullptr;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  const HttpHeader* found = find_header(headers, name);
  if (found == nullptr) return std::nullopt;
  return found->value;
}

// Reason phrases of the standard status codes; any other code has none.
std::optional<std::string_view> standard_reason_phrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return std::nullopt;
  }
}

std::string describe_status(int status) {
  auto phrase = standard_reason_phrase(status);
  // Example: 404 gives "404 Not Found", 299 gives "299 <unknown status code>".
  return std::to_string(status) + " " + std::string(phrase ? *phrase : "<unknown status code>");
}

Result<HttpResponse> http_request(const HttpRequest& request, const HttpOptions& options) {
  CurlUrl url(curl_url());
  // A missing URL handle and a failed global initialisation give the same sentence.
  if (!url || !curl_ready()) return Error("HTTP request failed: the HTTP library could not start");
  // A NUL inside the string would make curl parse a shorter URL than the one given, so it is
  // refused.
  if (curl_url_set(url.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK ||
      request.url.find('\0') != std::string::npos) {
    return Error("HTTP request failed: the URL is not valid");
  }
  // Every later error names only the origin, never the path or query.
  const std::string action = "HTTP request to " + origin_of(url.get()) + " failed";
  {
    char* scheme = nullptr;
    if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
      return Error::caused(action, "the URL is not valid");
    }
    CurlString owned(scheme);
    if (std::string_view(scheme) != "http" && std::string_view(scheme) != "https") {
      return Error::caused(action, "only http and https URLs are allowed");
    }
    if (options.https_only && std::string_view(scheme) != "https") {
      return Error::caused(action, "only https URLs are allowed");
    }
  }
  // A request cancelled before it starts never touches the network.
  if (options.cancel && options.cancel->load()) return Error::caused(action, "the request was cancelled");
  // The method becomes the request line's first word, so empty ones and ones with spaces or line
  // breaks are refused.
  if (request.method.empty() || has_line_break(request.method) ||
      request.method.find(' ') != std::string::npos) {
    return Error::caused(action, "the request method is not valid");
  }

  CurlList header_list;
  for (const auto& h : request.headers) {
    // A colon in the name or a line break anywhere could split one header into others, so the
    // whole request is refused.
    if (h.name.empty() || has_line_break(h.name) || has_line_break(h.value) ||
        h.name.find(':') != std::string::npos) {
      return Error::caused(action, "a request header is not valid");
    }
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    // On failure curl leaves the list unchanged and header_list still owns it; on success
    // ownership moves to the returned head, released first so the list never has two owners.
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown == nullptr) return Error::caused(action, "out of memory");
    (void)header_list.release();
    header_list.reset(grown);
  }
  // No "Expect: 100-continue" round trip before a body.
  if (curl_slist* grown = curl_slist_append(header_list.get(), "Expect:")) {
    (void)header_list.release();
    header_list.reset(grown);
  }

  CurlEasy handle(curl_easy_init());
  if (!handle) return Error::caused(action, "the HTTP library could not start");
  CURL* h = handle.get();
  // Copies the options the callbacks need into the Exchange they share.
  Exchange ex;
  ex.cap = options.max_body_bytes;
  ex.cut_at_cap = options.cut_body_at_cap;
  ex.min_rate = options.min_average_rate;
  ex.https_only = options.https_only;
  ex.cancel = options.cancel;
  ex.handle = h;
  ex.status_before_body = options.status_before_body;

  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // With https_only, a redirect to plain http fails with CURLE_UNSUPPORTED_PROTOCOL, which
  // describe_failure reports as a refused redirect.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, options.https_only ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  // Peer certificate and host name are both verified.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Timeouts then use no signals, which matters when requests run on several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A proxy from the environment is used, but never for the loopback addresses.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);
  if (options.connect_timeout) {
    // At least 1 ms: a zero or negative duration would otherwise mean no limit to curl.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, options.connect_timeout->count())));
  }
  if (options.total_timeout) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::max<std::int64_t>(1, options.total_timeout->count())));
  }
  if (options.low_speed) {
    // Curl aborts when fewer than this many bytes per second arrive for the given number of
    // seconds; both are at least 1 so neither turns the check off.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, options.low_speed->bytes_per_second));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<std::int64_t>(1, options.low_speed->time.count())));
  }
  // The progress callback runs only when NOPROGRESS is 0, and is installed only when a rate or a
  // cancel flag needs it.
  if (options.min_average_rate || options.cancel) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());
  if (options.ca_certificates) {
    // CURL_BLOB_COPY makes curl copy the certificates, so the blob may live on the stack.
    curl_blob blob{const_cast<char*>(options.ca_certificates->data()), options.ca_certificates->size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  // The library's own size check fails a request before its status can be judged.
  if (options.max_body_bytes && !options.cut_body_at_cap && !options.status_before_body) {
    // Without cut or status_before_body, the cap is enforced by curl itself as well as by on_body.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*options.max_body_bytes));
  }

  const bool is_post = request.method == "POST";
  // A non-empty body is sent for any method; CUSTOMREQUEST below then replaces the method name.
  // Curl reads request.body during the transfer, which ends before this function returns.
  if (is_post || !request.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (request.method == "HEAD") {
    // HEAD asks for the head only; no body callback runs.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" && request.method != "POST") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  ex.started = std::chrono::steady_clock::now();
  CURLcode code = curl_easy_perform(h);
  // The cut: the body callback stopped the transfer at the cap, as asked.
  const bool cut = code == CURLE_WRITE_ERROR && ex.cap_exceeded && ex.cut_at_cap;
  if (cut) {
    code = CURLE_OK;
    ex.response.body_cut = true;
  }
  // A body skipped for its status is no failure: the response carries status and headers with an
  // empty body.
  if (code == CURLE_WRITE_ERROR && ex.body_skipped) code = CURLE_OK;
  if (code != CURLE_OK) {
    Error failed = Error::caused(action, describe_failure(code, h, ex));
    // With status_before_body and a complete final head, a failure during the body is kept as
    // body_error and the partial body dropped, so the caller still sees status and headers.
    if (!ex.status_before_body || !ex.final_head) return failed;
    ex.response.body_error = failed.sentence();
    ex.response.body.clear();
  }
  // Read after the transfer, so it is the last response's status; 0 when none arrived.
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  ex.response.status = static_cast<int>(status);
  char* effective = nullptr;
  // The URL after any redirects; left unset when curl has none.
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    ex.response.url = effective;
  }
  return std::move(ex.response);
}

Result<HttpResponse> http_get(std::string url, std::vector<HttpHeader> headers, const HttpOptions& options) {
  // The method is not set here, so the request keeps HttpRequest's default.
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return http_request(request, options);
}

Result<HttpResponse> http_post(std::string url, std::string body, std::vector<HttpHeader> headers,
                               const HttpOptions& options) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers = std::move(headers);
  return http_request(request, options);
}

}  // namespace zvk
