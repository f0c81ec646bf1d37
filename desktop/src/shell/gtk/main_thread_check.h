#pragma once

// Where the backend is entered, debug builds check that the caller is on the thread that runs GTK (the
// one that made the backend): expect_main_thread() at the start of such a function.

#include <atomic>
#include <cstdlib>
#include <source_location>
#include <string>
#include <thread>

#include "support/console.h"

namespace zvk::shell::gtk {

namespace main_thread_detail {
inline std::atomic<std::thread::id> marked{};
}  // namespace main_thread_detail

// The backend, as it is made.
inline void mark_main_thread() {
  main_thread_detail::marked.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

// Also true while no thread has been marked.
inline bool on_main_thread() {
  std::thread::id marked = main_thread_detail::marked.load(std::memory_order_relaxed);
  return marked == std::thread::id() || marked == std::this_thread::get_id();
}

inline void expect_main_thread(std::source_location where = std::source_location::current()) {
#ifndef NDEBUG
  if (!on_main_thread()) {
    write_stderr_line(std::string(where.file_name()) + ":" + std::to_string(where.line()) + ": " +
                      where.function_name() + " was called off the main thread");
    std::abort();
  }
#else
  (void)where;
#endif
}

}  // namespace zvk::shell::gtk
