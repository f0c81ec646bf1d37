/*
 * Tests run_on_large_stack, which runs the work on a new named thread with the requested stack
 * size and waits for that thread. A thread that cannot be made is reported as an error, and the
 * work is not run.
 */
#include "client/entry/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

namespace zvk {
namespace {

TEST(ContextThread, RunsTheWorkOnANamedThreadWithTheLargeStackAndWaits) {
  std::string name;
  std::size_t stack = 0;
  bool other_thread = false;
  const pthread_t caller = ::pthread_self();
  // pthread_getattr_np reports the running thread's actual stack size, which must come out at
  // least 8 MiB.
  const Status status = run_on_large_stack(kContextThreadName, kContextThreadStackBytes, [&] {
    char buffer[16] = {};
    ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attributes;
    ::pthread_getattr_np(::pthread_self(), &attributes);
    ::pthread_attr_getstacksize(&attributes, &stack);
    ::pthread_attr_destroy(&attributes);
    other_thread = !::pthread_equal(caller, ::pthread_self());
  });
  ASSERT_TRUE(status.ok()) << status.error().sentence();
  // Everything the work wrote is visible here: the call returned only after the thread ended.
  EXPECT_EQ(name, "zvk-app-context");
  EXPECT_GE(stack, 8u * 1024 * 1024);
  EXPECT_TRUE(other_thread);
}

TEST(ContextThread, AThreadThatCannotBeMadeIsAnErrorWithTheSystemReason) {
  bool ran = false;
  // A one-byte stack is below the system minimum, so thread creation fails with invalid argument;
  // the message names 8MiB even though 1 byte was asked for.
  const Status status = run_on_large_stack("x", 1, [&] { ran = true; });
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().sentence(), "unable to create thread with 8MiB stack: invalid argument");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zvk
