#pragma once

// The thread that builds the application context: the builder needs a deeper stack than the main
// thread's default, so it runs once on a thread of its own with 8 MiB while the caller waits.

#include <cstddef>
#include <functional>

#include "support/result.h"

namespace zvk {

inline constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadName = "zvk-app-context";  // at most 15 bytes on Linux

// Runs `work` on a new thread named `name` with a stack of `stack_bytes` and waits until it ends.
// Fails with "unable to create thread with 8MiB stack: " + the system's reason when no such thread can
// be made (the text names the stack size that the client asks for).
Status run_on_large_stack(const char* name, std::size_t stack_bytes, std::function<void()> work);

}  // namespace zvk
