/*
 * Reads and rewrites the main window's maximized flag in the window-state file's JSON. Each step
 * checks the shape it needs and gives up quietly when it is not there: reading then yields false,
 * and rewriting yields nothing and leaves the file untouched.
 */
#include "client/window/window_state_file.h"

#include <nlohmann/json.hpp>

#include "support/files.h"
#include "support/json_reader.h"
#include "support/json_writer.h"

namespace zvk {

bool saved_maximized_in(std::string_view text) {
  auto document = read_json(text);
  if (!document || !document->is_object()) return false;
  auto main = document->find("main");
  if (main == document->end() || !main->is_object()) return false;
  auto maximized = main->find("maximized");
  // A non-boolean value, such as the string "true" or the number 1, counts as not maximized.
  if (maximized == main->end() || !maximized->is_boolean()) return false;
  return maximized->get<bool>();
}

bool read_saved_maximized_from(const std::filesystem::path& path) {
  auto text = read_file(path);
  return text && saved_maximized_in(*text);
}

std::optional<std::string> with_main_maximized(std::string_view text) {
  auto document = read_json(text);
  if (!document || !document->is_object()) return std::nullopt;
  auto main = document->find("main");
  if (main == document->end() || !main->is_object()) return std::nullopt;
  (*main)["maximized"] = true;
  // An object value keeps its members in byte order of their names, whatever order the file had.
  auto written = write_json_pretty(*document);
  if (!written) return std::nullopt;
  return std::move(written).value();
}

void persist_main_maximized(const std::filesystem::path& path) {
  auto text = read_file(path);
  // A file that cannot be read is not created anew.
  if (!text) return;
  auto rewritten = with_main_maximized(*text);
  if (!rewritten) return;
  (void)replace_file_atomically(path, *rewritten);
}

}  // namespace zvk
