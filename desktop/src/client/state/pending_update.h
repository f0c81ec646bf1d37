#pragma once

// The updater's record of an update that the last check found, kept until it is installed.

#include <string>

namespace zvk {

struct PendingUpdate {
  std::string version;
};

}  // namespace zvk
