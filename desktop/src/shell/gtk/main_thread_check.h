#pragma once

// Where the backend is entered, debug builds check that the caller is on the thread that runs GTK (the
// one that made the backend): expect_main_thread() at the start of such a function.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <thread>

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
    std::fprintf(stderr, "%s:%u: %s was called off the main thread\n", where.file_name(),
                 static_cast<unsigned>(where.line()), where.function_name());
    std::abort();
  }
#else
  (void)where;
#endif
}

}  // namespace zvk::shell::gtk
