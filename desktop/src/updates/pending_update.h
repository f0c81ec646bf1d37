#pragma once

// The updater's record of an update that the last check found, kept (in the client's state) until it is
// installed, and the sentences of the locks around it.

#include <string_view>

#include "shell/plugins/updater/update_record.h"

namespace zvk {

using PendingUpdate = shell::Update;

inline constexpr std::string_view kPendingUpdateUnavailable = "Desktop update state lock is unavailable";
inline constexpr std::string_view kUpdateInstallingUnavailable =
    "Desktop update install state lock is unavailable";

}  // namespace zvk
