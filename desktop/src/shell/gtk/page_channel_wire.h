#pragma once

// What the page channel's two ends say over their socket: the client (UI process) and the shell's module
// in each web process, one connection per web page. Every message is one frame: its length (4 bytes, most
// significant first) and its text. A text is lines: a kind, then its fields, the last of which is the
// rest of the text (a call text or a JSON array may hold line breaks of its own).
//
//   web process -> client
//     "hello" secret page-id ticket   first, once: which page this connection is, and that it is ours
//                                     (the ticket: see PageChannelServer)
//     "document" id                   a document of the page's top frame became its current one (a new
//                                     one, or one shown again from the back-forward cache)
//     "call" document url origin text one call of the page API (its transport message)
//     "calls" document url origin texts
//                                     several calls: each call's text after its length in bytes and a
//                                     line break ("5\nfirst6\nsecond"), so that no call is read twice
//   client -> web process
//     "answers" document array        a JSON array of three entries per answer: the call id, true or
//                                     false, and the success JSON text or the failure JSON value's text
//     "evaluate" script               a script for the main world of the document the top frame shows
//                                     when it arrives (what webkit_web_view_evaluate_javascript does,
//                                     without a result: WebKit would make a script engine in the
//                                     client's process only to read the result)
//
// `url` is the calling document's own location and `origin` its security origin as WebKit serializes
// it ("null" for an opaque one: a sandboxed document, a data: URL), both read by its web process where
// the page cannot change them; `document` is that document's identity, given by the web process and
// unique for the life of the client: the page id, the web process's own random nonce and its count.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvk::shell::gtk {

// The WebKit message a page's web process sends its view for the page's ticket; the reply's parameter
// is the ticket, a string.
inline constexpr const char* kChannelTicketMessage = "zvk-page-channel-ticket";

inline constexpr std::size_t kMaxChannelFrame = 64u << 20;
// Before its hello a connection is nobody's: its first frame may be no longer than a hello can be.
inline constexpr std::size_t kMaxHelloFrame = 256;

std::string channel_frame(std::string_view text);

// Collects the bytes read from a connection and hands out whole frames.
class ChannelFrameReader {
 public:
  void append(const char* data, std::size_t size) { buffer_.append(data, size); }
  // The next whole frame's text; nothing while it is incomplete. Sets `torn` (and gives nothing) when a
  // frame claims more than the limit: the connection is not to be trusted any further.
  std::optional<std::string> next(bool& torn);
  // The longest frame taken from now on (kMaxChannelFrame unless set).
  void set_limit(std::size_t limit) { limit_ = limit; }
  // Bytes received and not yet handed out.
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::size_t limit_ = kMaxChannelFrame;
  std::string buffer_;
  std::size_t start_ = 0;
};

struct ChannelHello {
  std::string secret;
  std::uint64_t page_id = 0;
  std::string ticket;
};

enum class ChannelMessageKind { Hello, Document, Calls, Answers, Evaluate };

// One message read from either side; nothing for a text that is not one.
struct ChannelMessage {
  ChannelMessageKind kind = ChannelMessageKind::Calls;
  ChannelHello hello;              // Hello
  std::string document;            // Document, Calls, Answers
  std::string caller_url;          // Calls
  std::string caller_origin;       // Calls
  std::vector<std::string> calls;  // Calls: the call texts
  std::string answers;             // Answers: the JSON array's text
  std::string script;              // Evaluate
};
std::optional<ChannelMessage> parse_channel_message(std::string_view text);

std::string hello_message(std::string_view secret, std::uint64_t page_id, std::string_view ticket);
std::string document_message(std::string_view document);
// "call" for one text, "calls" for several.
std::string calls_message(std::string_view document, std::string_view caller_url,
                          std::string_view caller_origin, const std::vector<std::string>& texts);
// The calls of one turn as messages of at most `limit` bytes each, in their order: as many calls in each
// as fit. A call that fits in no message by itself is left out, and its index is put in `too_large`.
std::vector<std::string> calls_messages(std::string_view document, std::string_view caller_url,
                                        std::string_view caller_origin, const std::vector<std::string>& texts,
                                        std::vector<std::size_t>& too_large,
                                        std::size_t limit = kMaxChannelFrame);
std::string answers_message(std::string_view document, std::string_view answers_array);
// The bytes an answers message for `document` adds to its array.
std::size_t answers_message_overhead(std::string_view document);
std::string evaluate_message(std::string_view script);

}  // namespace zvk::shell::gtk
