#pragma once

// The client's two touches of the window-state plug-in's file ".window-state.json": reading the saved
// maximized flag of window "main", and setting it back to true at exit while a maximize is still pending.
// Every other value of the file belongs to the plug-in and is passed through unchanged.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zvk {

// The flag "maximized" of the member "main", when the text is JSON and that is a boolean; else false.
bool saved_maximized_in(std::string_view text);
bool read_saved_maximized_from(const std::filesystem::path& path);

// The rewritten document with "main"."maximized" set to true, in the pretty two-space form with every
// object's members in byte order of their names; none when the text is no JSON or "main" is missing or
// not an object (the file must then stay as it is).
std::optional<std::string> with_main_maximized(std::string_view text);

// Reads the file, rewrites it as above and replaces it atomically. Every failure leaves the file alone.
void persist_main_maximized(const std::filesystem::path& path);

}  // namespace zvk
