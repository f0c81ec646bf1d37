/*
 * Runs one piece of work on a freshly created, named thread with a chosen stack size and blocks
 * until that work ends.
 */
#include "client/entry/context_thread.h"

#include <pthread.h>

#include <memory>

#include "support/system_error.h"

namespace zvk {
namespace {

struct ThreadStart {
  const char* name;
  std::function<void()> work;
};

void* thread_main(void* argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  ::pthread_setname_np(::pthread_self(), start->name);
  start->work();
  return nullptr;
}

}  // namespace

Status run_on_large_stack(const char* name, std::size_t stack_bytes, std::function<void()> work) {
  const auto fail = [](int code) {
    return Error::caused("unable to create thread with 8MiB stack", describe_errno(code));
  };
  pthread_attr_t attributes;
  if (int rc = ::pthread_attr_init(&attributes); rc != 0) return fail(rc);
  // Destroys the attributes on every return path, failed or not.
  std::unique_ptr<pthread_attr_t, int (*)(pthread_attr_t*)> attributes_guard(&attributes,
                                                                             ::pthread_attr_destroy);
  if (int rc = ::pthread_attr_setstacksize(&attributes, stack_bytes); rc != 0) return fail(rc);

  // The new thread reads start from this stack frame, which holds only because the join below
  // waits before the function returns.
  ThreadStart start{name, std::move(work)};
  pthread_t thread;
  if (int rc = ::pthread_create(&thread, &attributes, thread_main, &start); rc != 0) return fail(rc);
  ::pthread_join(thread, nullptr);
  return ok_status();
}

}  // namespace zvk
