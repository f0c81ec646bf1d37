#pragma once

// Our own short English words for the system's error numbers. The C library's strerror text follows the
// process locale (GTK switches it to the user's), so it never reaches a sentence of ours.

#include <string>

namespace zvk {

// "no such file or directory", "permission denied", ...; an unlisted number gives "system error N".
std::string describe_errno(int err);

}  // namespace zvk
