#pragma once

#include <filesystem>
#include <string>

#include "support/result.h"

namespace zvk::shell {

// The application's folders and executable, resolved once when the application is built. A folder
// that could not be resolved is empty.
struct Paths {
  std::filesystem::path app_config_dir;      // roaming: $XDG_CONFIG_HOME/<identifier>
  std::filesystem::path app_local_data_dir;  // local: $XDG_DATA_HOME/<identifier>
  std::filesystem::path current_exe;
};

}  // namespace zvk::shell
