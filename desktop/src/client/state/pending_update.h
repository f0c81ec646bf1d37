#pragma once

// The updater's record of an update that the last check found, kept until it is installed.

#include "shell/update_record.h"

namespace zvk {

using PendingUpdate = shell::Update;

}  // namespace zvk
