#pragma once

// What the page channel's two ends say over their socket: the client (UI process) and the shell's module
// in each web process, one connection per web page. Every message is one frame: its length (4 bytes, most
// significant first) and its text. A text is lines: a kind, then its fields, the last of which is the
// rest of the text (a call text or a JSON array may hold line breaks of its own).
//
//   web process -> client
//     "hello" secret page-id          first, once: which page this connection is, and that it is ours
//     "document" id                   a document of the page's top frame became its current one (a new
//                                     one, or one shown again from the back-forward cache)
//     "call" document url text        one call of the page API (its transport message)
//     "calls" document url texts      several calls: each call's text after its length in bytes and a
//                                     line break ("5\nfirst6\nsecond"), so that no call is read twice
//   client -> web process
//     "answers" document array        a JSON array of three entries per answer: the call id, true or
//                                     false, and the success JSON text or the failure JSON value's text
//
// `url` is the calling document's own location, as its web process reads it; `document` is that
// document's number, given by the web process.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::shell::gtk {

inline constexpr std::size_t kMaxChannelFrame = 64u << 20;

std::string channel_frame(std::string_view text);

// Collects the bytes read from a connection and hands out whole frames.
class ChannelFrameReader {
 public:
  void append(const char* data, std::size_t size) { buffer_.append(data, size); }
  // The next whole frame's text; nothing while it is incomplete. Sets `torn` (and gives nothing) when a
  // frame claims more than kMaxChannelFrame bytes: the connection is not to be trusted any further.
  std::optional<std::string> next(bool& torn);

 private:
  std::string buffer_;
  std::size_t start_ = 0;
};

struct ChannelHello {
  std::string secret;
  std::uint64_t page_id = 0;
};

enum class ChannelMessageKind { Hello, Document, Calls, Answers };

// One message read from either side; nothing for a text that is not one.
struct ChannelMessage {
  ChannelMessageKind kind = ChannelMessageKind::Calls;
  ChannelHello hello;              // Hello
  std::string document;            // Document, Calls, Answers
  std::string caller_url;          // Calls
  std::vector<std::string> calls;  // Calls: the call texts
  std::string answers;             // Answers: the JSON array's text
};
std::optional<ChannelMessage> parse_channel_message(std::string_view text);

std::string hello_message(std::string_view secret, std::uint64_t page_id);
std::string document_message(std::string_view document);
// "call" for one text, "calls" for several.
std::string calls_message(std::string_view document, std::string_view caller_url,
                          const std::vector<std::string>& texts);
std::string answers_message(std::string_view document, std::string_view answers_array);

}  // namespace zvk::shell::gtk
