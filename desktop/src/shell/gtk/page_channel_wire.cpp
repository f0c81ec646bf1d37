/*
 * Builds and reads the page channel's frames and messages. channel_frame puts a four-byte
 * big-endian length before a text, and ChannelFrameReader takes frames back out of a growing
 * buffer with a read offset. parse_channel_message splits a frame's text into lines according to
 * its first line, the kind. The builders join fields with line breaks so that the last field takes
 * the rest of the text. calls_messages packs the call texts of one turn into as few messages as
 * the frame limit allows.
 */
#include "shell/gtk/page_channel_wire.h"

#include <charconv>

namespace zvk::shell::gtk {
namespace {

// The next line of `rest`, which then starts after it; nothing when no line break is left.
std::optional<std::string_view> take_line(std::string_view& rest) {
  std::size_t end = rest.find('\n');
  // A last piece with no line break after it is not a line; it stays in rest, where the parser
  // takes it as the final field.
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view line = rest.substr(0, end);
  rest.remove_prefix(end + 1);
  return line;
}

std::string joined(std::initializer_list<std::string_view> fields) {
  std::string text;
  for (auto field : fields) {
    // The check looks at the text so far, not at a field's position; this works because every
    // caller starts with a non-empty kind. A trailing empty field leaves the text ending in a line
    // break.
    if (!text.empty()) text += '\n';
    text.append(field);
  }
  return text;
}

}  // namespace

std::string channel_frame(std::string_view text) {
  std::string frame;
  frame.reserve(4 + text.size());
  auto size = static_cast<std::uint32_t>(text.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    frame += static_cast<char>((size >> shift) & 0xff);
  frame.append(text);
  return frame;
}

std::optional<std::string> ChannelFrameReader::next(bool& torn) {
  torn = false;
  // start_ is where the bytes not yet handed out begin; fewer than four of them cannot hold a
  // length yet.
  if (buffer_.size() - start_ < 4) return std::nullopt;
  std::size_t size = 0;
  for (int i = 0; i < 4; ++i)
    size = (size << 8) | static_cast<unsigned char>(buffer_[start_ + i]);
  // The limit is checked against the claimed size alone, so an oversized frame tears the
  // connection before its body arrives.
  if (size > limit_) {
    torn = true;
    return std::nullopt;
  }
  // Example: a header claiming 10 with only 6 body bytes buffered waits for more.
  if (buffer_.size() - start_ - 4 < size) return std::nullopt;
  std::string text = buffer_.substr(start_ + 4, size);
  start_ += 4 + size;
  // Drop what has been handed out once it is most of the buffer, not on every frame.
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536 && start_ * 2 > buffer_.size()) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return text;
}

std::optional<ChannelMessage> parse_channel_message(std::string_view text) {
  std::string_view rest = text;
  auto kind = take_line(rest);
  if (!kind) return std::nullopt;
  ChannelMessage message;
  if (*kind == "hello") {
    auto secret = take_line(rest);
    auto page = take_line(rest);
    // A hello needs a secret line, a non-empty page line and a non-empty ticket as the rest.
    if (!secret || !page || page->empty() || rest.empty()) return std::nullopt;
    std::uint64_t page_id = 0;
    auto [end, error] = std::from_chars(page->data(), page->data() + page->size(), page_id);
    // from_chars must consume the whole line, so a page line such as "12a" is refused.
    if (error != std::errc() || end != page->data() + page->size()) return std::nullopt;
    message.kind = ChannelMessageKind::Hello;
    message.hello = ChannelHello{std::string(*secret), page_id, std::string(rest)};
    return message;
  }
  if (*kind == "document") {
    if (rest.empty()) return std::nullopt;
    message.kind = ChannelMessageKind::Document;
    message.document = std::string(rest);
    return message;
  }
  if (*kind == "answers") {
    auto document = take_line(rest);
    if (!document) return std::nullopt;
    message.kind = ChannelMessageKind::Answers;
    message.document = std::string(*document);
    // The answers array may be empty here; only the document line is required.
    message.answers = std::string(rest);
    return message;
  }
  if (*kind == "evaluate") {
    message.kind = ChannelMessageKind::Evaluate;
    message.script = std::string(rest);
    return message;
  }
  // A "call" carries its whole rest as one text, line breaks included.
  if (*kind != "call" && *kind != "calls") return std::nullopt;
  auto document = take_line(rest);
  auto url = take_line(rest);
  auto origin = take_line(rest);
  if (!document || !url || !origin) return std::nullopt;
  message.kind = ChannelMessageKind::Calls;
  message.document = std::string(*document);
  message.caller_url = std::string(*url);
  message.caller_origin = std::string(*origin);
  if (*kind == "call") {
    message.calls.emplace_back(rest);
    return message;
  }
  while (!rest.empty()) {
    auto length = take_line(rest);
    if (!length) return std::nullopt;
    std::size_t size = 0;
    // Example: "5\nfirst6\nsecond" gives "first", then "second"; a length longer than the bytes
    // left refuses the whole message.
    auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), size);
    if (error != std::errc() || end != length->data() + length->size() || length->empty() ||
        size > rest.size())
      return std::nullopt;
    message.calls.emplace_back(rest.substr(0, size));
    rest.remove_prefix(size);
  }
  // A "calls" message with no entries is refused.
  if (message.calls.empty()) return std::nullopt;
  return message;
}

std::string hello_message(std::string_view secret, std::uint64_t page_id, std::string_view ticket) {
  return joined({"hello", secret, std::to_string(page_id), ticket});
}

std::string document_message(std::string_view document) {
  return joined({"document", document});
}

std::string calls_message(std::string_view document, std::string_view caller_url,
                          std::string_view caller_origin, const std::vector<std::string>& texts) {
  if (texts.size() == 1) return joined({"call", document, caller_url, caller_origin, texts.front()});
  // The trailing empty field ends the header with a line break, so the first length begins a line
  // of its own.
  std::string message = joined({"calls", document, caller_url, caller_origin, ""});
  for (const auto& text : texts)
    message.append(std::to_string(text.size())).append("\n").append(text);
  return message;
}

std::vector<std::string> calls_messages(std::string_view document, std::string_view caller_url,
                                        std::string_view caller_origin, const std::vector<std::string>& texts,
                                        std::vector<std::size_t>& too_large, std::size_t limit) {
  // "calls" is the longer form of the two, so a batch measured as one always fits.
  const std::size_t header = joined({"calls", document, caller_url, caller_origin, ""}).size();
  auto entry_size = [](const std::string& text) {
    // Example: "second" costs 1 digit, 1 line break and 6 bytes, 8 in all.
    return std::to_string(text.size()).size() + 1 + text.size();
  };
  std::vector<std::string> messages;
  std::vector<std::string> batch;
  std::size_t batch_size = header;
  auto send_batch = [&] {
    if (batch.empty()) return;
    messages.push_back(calls_message(document, caller_url, caller_origin, batch));
    batch.clear();
    batch_size = header;
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::size_t size = entry_size(texts[i]);
    // A call that exceeds the limit even alone, with only the header before it, is skipped by
    // index.
    if (header + size > limit) {
      too_large.push_back(i);
      continue;
    }
    // The batch is sent before it would pass the limit, and the current call starts the next one.
    if (batch_size + size > limit) send_batch();
    batch.push_back(texts[i]);
    batch_size += size;
  }
  send_batch();
  return messages;
}

std::string answers_message(std::string_view document, std::string_view answers_array) {
  return joined({"answers", document, answers_array});
}

std::size_t answers_message_overhead(std::string_view document) {
  // The length of a message with an empty array: any array adds exactly its own bytes to this.
  return answers_message(document, "").size();
}

std::string evaluate_message(std::string_view script) {
  return joined({"evaluate", script});
}

}  // namespace zvk::shell::gtk
