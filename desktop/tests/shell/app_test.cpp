/*
 * Exercises the desktop shell's App layer through the TestApp harness, which pairs a headless
 * backend with an injectable clock. It covers the state registry, the Runtime's main-thread
 * posting and run_on_main, timers, the blocking pool and lanes, shutdown draining and
 * await_outside, then plugins, run events, windows and cookies. Most tests build a TestApp and act
 * as its main thread: they drain posted work by calling backend->pump() and end sleeps by
 * advancing the fake clock, so nothing waits on real time. Tests that need their own Runtime
 * options build a HeadlessBackend and Runtime directly, and several shut the runtime down first so
 * they can check that later requests are refused or dropped.
 */
#include "shell/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "test_app.h"

namespace zvk::shell {
namespace {

using testing::TestApp;

// Carries the kManagedTypeName that StateRegistry puts into its error text, as the second test
// checks; Unnamed has the same shape without it.
struct Named {
  static constexpr std::string_view kManagedTypeName = "zvk_quorvel_desktop::DesktopState";
  int value = 0;
};
struct Unnamed {
  int value = 0;
};

// manage keeps only the first value of a type, so Named{2} is refused and the stored value stays
// 1; lookups are per type, so Unnamed stays absent.
TEST(StateRegistry, TheFirstRegistrationWins) {
  StateRegistry registry;
  EXPECT_EQ(registry.try_state<Named>(), nullptr);
  EXPECT_TRUE(registry.manage(Named{1}));
  EXPECT_FALSE(registry.manage(Named{2}));
  ASSERT_NE(registry.try_state<Named>(), nullptr);
  EXPECT_EQ(registry.try_state<Named>()->value, 1);
  EXPECT_EQ(registry.try_state<Unnamed>(), nullptr);
}

TEST(StateRegistry, TheFailingLookupGivesTheFatalTextWithTheTypesName) {
  StateRegistry registry;
  // state<T>() returns a Result rather than a pointer, and before manage it is an error whose
  // sentence ends with the type's name.
  auto named = registry.state<Named>();
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error().sentence(), "state() called before manage() for zvk_quorvel_desktop::DesktopState");
  auto unnamed = registry.state<Unnamed>();
  ASSERT_FALSE(unnamed.ok());
  // Without a name of its own, a type gets the compiler's spelling of it.
  EXPECT_TRUE(unnamed.error().sentence().starts_with("state() called before manage() for "));
  // Only the start and the end are checked, and the full sentence is printed on failure, because
  // the compiler's spelling of the type is not fixed.
  EXPECT_TRUE(unnamed.error().sentence().ends_with("Unnamed")) << unnamed.error().sentence();
  registry.manage(Named{3});
  // Once managed, state<T>() succeeds and value() gives a pointer to the stored instance.
  EXPECT_EQ(registry.state<Named>().value()->value, 3);
}

// A worker posts 0 to 99 and the test thread then posts 100; nothing runs until pump, which runs
// all 101 jobs in posting order.
TEST(Runtime, PostsToTheMainThreadRunInPostingOrder) {
  TestApp t;
  t.build();
  std::vector<int> order;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i)
      t.app.runtime().post_to_main([&order, i] { order.push_back(i); });
  });
  // Joining before the last post makes sure every worker post comes ahead of 100 in the queue.
  worker.join();
  t.app.runtime().post_to_main([&order] { order.push_back(100); });
  // The test thread is the main thread here, so pump runs the queued jobs on it.
  t.backend->pump();
  ASSERT_EQ(order.size(), 101u);
  for (int i = 0; i <= 100; ++i)
    EXPECT_EQ(order[i], i);
}

// On the main thread run_on_main calls the job directly; from another thread it posts the job and
// blocks until the main thread has run it.
TEST(Runtime, RunOnMainIsInlineOnTheMainThreadAndWaitsElsewhere) {
  TestApp t;
  t.build();
  EXPECT_EQ(t.app.runtime().run_on_main([] { return 7; }).value(), 7);  // no pump needed

  // The promise carries the worker's Result back, and the loop below keeps pumping until it
  // arrives, since the worker cannot finish until the main thread runs its job.
  std::promise<Result<std::thread::id>> answered;
  auto from_worker = answered.get_future();
  std::thread worker(
      [&] { answered.set_value(t.app.runtime().run_on_main([] { return std::this_thread::get_id(); })); });
  // The worker waits for the main thread; serve it until it has its answer.
  while (from_worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    t.backend->pump();
  worker.join();
  const Result<std::thread::id> answer = from_worker.get();
  ASSERT_TRUE(answer.ok());
  // The id is the test thread's own, which shows the worker's job ran on the main thread.
  EXPECT_EQ(answer.value(), std::this_thread::get_id());
}

TEST(Runtime, RunOnMainGivesAnErrorWhenTheMainThreadDoesNotAnswerInTime) {
  TestApp t;
  t.build();
  Status status;
  // With a 1 ms bound and no pump while the worker waits, the main thread never answers in time.
  std::thread worker([&] { status = t.app.runtime().run_on_main([] {}, std::chrono::milliseconds(1)); });
  worker.join();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().sentence(), "The main thread did not answer within 1 ms");
  t.backend->pump();  // the late job still runs harmlessly
}

// A coroutine's parameters live in its frame; a capturing lambda's captures would not.
asio::awaitable<void> sleep_then_block(Runtime& runtime, std::promise<std::vector<std::string>>& done) {
  // The steps live in the coroutine frame and are handed out through done only once every stage
  // has completed.
  std::vector<std::string> steps;
  steps.push_back("start");
  // sleep_for waits on TestApp's injected clock, so the test decides when the 60 seconds have
  // passed.
  auto pause = runtime.sleep_for(std::chrono::seconds(60));
  co_await std::move(pause);
  steps.push_back("woke");
  auto blocking = runtime.run_blocking([] { return 42; });
  int answer = co_await std::move(blocking);
  steps.push_back("blocking " + std::to_string(answer));
  done.set_value(steps);
}

// The task sleeps 60 s on the fake clock and then awaits a blocking job, and the future shows
// whether it has got past the sleep yet.
TEST(Runtime, TasksSleepOnTheInjectedClockAndAwaitBlockingJobs) {
  TestApp t;
  t.build();
  Runtime& runtime = t.app.runtime();
  std::promise<std::vector<std::string>> done;
  auto future = done.get_future();
  runtime.spawn(sleep_then_block(runtime, done));
  // Waiting until the sleep is registered keeps the advances below from happening before the sleep
  // exists.
  ASSERT_TRUE(t.time->wait_for_sleepers(1));
  // At 59 of 60 seconds the sleep is not yet due, so the future must still be pending.
  t.time->advance(std::chrono::seconds(59));
  EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  t.time->advance(std::chrono::seconds(1));
  // The last second makes the sleep due, and get then blocks while the blocking job and the rest
  // of the task run on runtime threads.
  auto steps = future.get();
  EXPECT_EQ(steps, (std::vector<std::string>{"start", "woke", "blocking 42"}));
}

asio::awaitable<int> blocking_plus_one(Runtime& runtime) {
  auto blocking = runtime.run_blocking([] { return 5; });
  // Awaiting the blocking job yields 5, so the task returns 6.
  co_return co_await std::move(blocking) + 1;
}

TEST(Runtime, BlockOnRunsATaskToItsEndFromAPlainThread) {
  TestApp t;
  t.build();
  Runtime& runtime = t.app.runtime();
  int got = 0;
  // block_on drives the task to its end from a thread that is not one of the runtime's own and
  // returns the task's value.
  std::thread plain([&] { got = runtime.block_on(blocking_plus_one(runtime)); });
  plain.join();
  EXPECT_EQ(got, 6);
}

// sleep_blocking parks the calling thread on the fake clock, so woke stays false until the clock
// advances by the full 5 seconds.
TEST(Runtime, ABlockingSleepEndsWhenTheClockReachesIt) {
  TestApp t;
  t.build();
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    t.app.runtime().sleep_blocking(std::chrono::seconds(5));
    woke = true;
  });
  ASSERT_TRUE(t.time->wait_for_sleepers(1));
  EXPECT_FALSE(woke.load());
  t.time->advance(std::chrono::seconds(5));
  sleeper.join();
  EXPECT_TRUE(woke.load());
}

// A wake that records whether it was called and, through `alive`, whether it is still kept.
struct WatchedWake {
  // Each wake() lambda holds a copy of this shared_ptr, so a use_count above one means some copy
  // of the wake, for example one queued in the clock, is still held.
  std::shared_ptr<std::atomic<bool>> called = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> wake() const {
    return [called = called] { *called = true; };
  }
  bool kept() const { return called.use_count() > 1; }
};

// In each case one wake is pending before the shutdown and one is scheduled after it; both must be
// released and neither may ever be called, even once time passes and the main thread is pumped.
TEST(Runtime, ASleepScheduledAfterShutdownIsDroppedNotKept) {
  // Directly on the clock, and through the runtime after its shutdown (whose wakes hold their tasks).
  const std::pair<const char*, std::function<void(TestApp&, const WatchedWake&)>> cases[] = {
      {"clock after cancel_all",
       [](TestApp& t, const WatchedWake& w) {
         t.time->cancel_all();
         t.time->schedule(std::chrono::seconds(1), w.wake());
       }},
      {"clock after cancel_all, no delay",
       [](TestApp& t, const WatchedWake& w) {
         t.time->cancel_all();
         // A zero delay checks the case where the wake would be due at once.
         t.time->schedule(std::chrono::seconds(0), w.wake());
       }},
      {"runtime after shutdown",
       [](TestApp& t, const WatchedWake& w) {
         t.app.runtime().shutdown();
         // post_to_main_after goes through the same clock, so after shutdown its wake must not be
         // queued either.
         t.app.runtime().post_to_main_after(std::chrono::seconds(1), w.wake());
       }},
  };
  for (const auto& [name, schedule_late] : cases) {
    TestApp t;
    t.build();
    WatchedWake pending;
    // Scheduled before the shutdown, and waiting() confirms it is queued.
    t.time->schedule(std::chrono::seconds(1), pending.wake());
    ASSERT_EQ(t.time->waiting(), 1u) << name;

    WatchedWake late;
    schedule_late(t, late);
    // Zero waiting means the pending wake was dropped and the late one was never added.
    EXPECT_EQ(t.time->waiting(), 0u) << name;
    EXPECT_FALSE(pending.kept()) << name << ": a wake pending at the shutdown is dropped";
    EXPECT_FALSE(late.kept()) << name << ": a wake scheduled after the shutdown is not kept";
    // Moving past the 1 s deadline and pumping would run any wake that was still held.
    t.time->advance(std::chrono::seconds(2));
    t.backend->pump();
    EXPECT_FALSE(*pending.called) << name;
    EXPECT_FALSE(*late.called) << name;
  }
}

// A task that was already running when the exit began (a watch woken by the end it watched) may still
// ask for blocking work: it gets the empty result, and the job never runs.
TEST(Runtime, ABlockingJobAskedForAfterShutdownGivesTheEmptyResult) {
  // A Runtime with default options that is shut down at once, so the task below must run on an
  // io_context of its own.
  headless::HeadlessBackend main;
  Runtime runtime(main, Runtime::Options{});
  ASSERT_TRUE(runtime.shutdown());
  bool ran = false;
  // The result starts non-empty, so the check at the end shows that co_await wrote the empty
  // result.
  std::optional<int> result = 7;
  asio::io_context elsewhere;
  asio::co_spawn(
      elsewhere,
      [&]() -> asio::awaitable<void> {
        auto job = runtime.run_blocking([&]() -> std::optional<int> {
          ran = true;
          return 1;
        });
        result = co_await std::move(job);
      },
      asio::detached);
  // run drives the detached task to completion on this thread.
  elsewhere.run();
  EXPECT_FALSE(ran);
  EXPECT_EQ(result, std::nullopt);
}

// The test below shows that two gated jobs are enough to fill this lane.
constexpr LaneSpec kTestLane{"test lane", 2, 0};

// Runs a job on the test lane that waits for `gate`, saying when it has begun.
asio::awaitable<std::optional<int>> gated_lane_job(Runtime* runtime, std::shared_future<void> gate,
                                                   std::shared_ptr<std::promise<void>> begun, int value) {
  // The job holds its own copies of the gate and the signal; awaiting it yields the value, or an
  // empty optional when the lane refuses or the runtime has shut down.
  auto job = runtime->run_on_lane(kTestLane, [gate, begun, value] {
    // begun is null for jobs whose start the caller does not need to see.
    if (begun) begun->set_value();
    gate.wait();
    return value;
  });
  co_return co_await std::move(job);
}

// A lane's threads are its own: its jobs run while the blocking pool is held, and a lane whose threads
// and queue are all taken refuses the next job at once instead of queueing it.
TEST(Runtime, ALaneRunsBesideAHeldBlockingPoolAndRefusesAtOnceWhenFull) {
  headless::HeadlessBackend main;
  Runtime::Options options;
  // The pool's only thread is held by the job below until release_pool, so every lane job that
  // finishes shows that lanes do not use the blocking pool.
  options.blocking_threads = 1;
  Runtime runtime(main, options);
  std::promise<void> release_pool;
  std::shared_future<void> pool_released = release_pool.get_future().share();
  runtime.spawn_blocking([pool_released] { pool_released.wait(); });

  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::vector<std::future<std::optional<int>>> held;
  for (int value : {1, 2}) {
    auto begun = std::make_shared<std::promise<void>>();
    auto began = begun->get_future();
    // Each held job runs block_on on its own async thread because block_on waits until the gated
    // job returns; waiting for begun before the next loop pass makes sure both lane slots are
    // taken.
    held.push_back(std::async(std::launch::async, [&runtime, gate, begun, value] {
      return runtime.block_on(gated_lane_job(&runtime, gate, begun, value));
    }));
    ASSERT_EQ(began.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "lane job " << value;
  }
  // Waiting once on a deferred async's shared future makes it ready, which gives a gate that never
  // blocks.
  std::shared_future<void> no_wait = std::async(std::launch::deferred, [] {}).share();
  no_wait.wait();
  // With both lane jobs held at the gate, a third job gets an empty result at once instead of
  // waiting in a queue.
  EXPECT_EQ(runtime.block_on(gated_lane_job(&runtime, no_wait, nullptr, 3)), std::nullopt)
      << "a full lane refuses at once";
  // Opening the gate lets the held jobs return 1 and 2, which frees the lane.
  open.set_value();
  for (int value : {1, 2})
    EXPECT_EQ(held[value - 1].get(), value);
  EXPECT_EQ(runtime.block_on(gated_lane_job(&runtime, no_wait, nullptr, 4)), 4)
      << "the room is given back, and the blocking pool is still held";
  release_pool.set_value();
  // Once the pool is released, shutdown has nothing left running and reports a full drain.
  EXPECT_TRUE(runtime.shutdown());
  // A task that still runs after shutdown (on a context of its own here) gets none.
  std::optional<int> late = 0;
  asio::io_context elsewhere;
  asio::co_spawn(
      elsewhere,
      [&]() -> asio::awaitable<void> {
        auto job = gated_lane_job(&runtime, no_wait, nullptr, 5);
        late = co_await std::move(job);
      },
      asio::detached);
  elsewhere.run();
  EXPECT_EQ(late, std::nullopt) << "after shutdown";
}

// With drain_bound at 300 ms, shutdown reports whether the running job ended within that bound: a
// job released while shutdown waits gives true, and a job that is never released gives false after
// about 300 ms.
TEST(Runtime, ShutdownWaitsForRunningJobsAtMostItsDrainBound) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool job_ends;  // the job ends by itself while shutdown waits
    bool drained;
  };
  const Case cases[] = {{"a job that ends", true, true}, {"a job that never ends", false, false}};
  for (const auto& c : cases) {
    headless::HeadlessBackend main;
    Runtime::Options options;
    options.blocking_threads = 2;
    options.drain_bound = 300ms;
    auto runtime = std::make_unique<Runtime>(main, options);
    std::promise<void> started;
    // release and ended are shared with the job, which in the second case outlives the runtime and
    // this loop pass.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    runtime->spawn_blocking([&started, released, ended] {
      started.set_value();
      released.wait();
      *ended = true;
    });
    // Waiting for started ensures shutdown finds a running job, not a queued one.
    started.get_future().wait();
    std::thread releaser;
    // The release comes from another thread so that it can happen while shutdown blocks.
    if (c.job_ends) releaser = std::thread([release] { release->set_value(); });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(runtime->shutdown(), c.drained) << c.name;
    const auto took = std::chrono::steady_clock::now() - before;
    if (c.job_ends) {
      releaser.join();
      EXPECT_TRUE(ended->load()) << c.name << ": the running job was waited for";
    } else {
      // The lower limit shows that shutdown waited the whole bound; the upper limit is only loose
      // enough to prove that it stopped.
      EXPECT_GE(took, 300ms) << c.name;
      EXPECT_LT(took, 10s) << c.name << ": the wait has its bound";
      EXPECT_FALSE(ended->load()) << c.name;
      runtime.reset();  // the runtime goes; the job it left runs on
      // Releasing after the runtime is gone lets the job it left behind finish.
      release->set_value();
    }
  }
}

// Asks for a blocking job, saying so just before the request.
asio::awaitable<void> ask_for_blocking_job(Runtime* runtime, std::promise<void>* asking) {
  auto job = runtime->run_blocking([] { return 1; });
  // The signal comes after run_blocking has returned its awaitable and before the task awaits it.
  asking->set_value();
  co_await std::move(job);
}

// A task waiting for a blocking job that never ran when the exit came: the queued job is destroyed
// with the blocking pool, and destroying it destroys the waiting task, whose async pool must still be
// there (under AddressSanitizer a freed pool is a use after free; without it, an occasional crash).
TEST(Runtime, ATaskWaitingForAQueuedBlockingJobIsDroppedAtShutdown) {
  // Twenty rounds, because the crash this guards against shows up only occasionally without
  // AddressSanitizer.
  for (int round = 0; round < 20; ++round) {
    headless::HeadlessBackend main;
    Runtime::Options options;
    // The only pool thread is held by the job below, so the task's blocking job can only wait in
    // the queue.
    options.blocking_threads = 1;
    Runtime runtime(main, options);
    std::promise<void> busy;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    runtime.spawn_blocking([&busy, released] {
      busy.set_value();
      released.wait();
    });
    busy.get_future().wait();
    std::promise<void> asking;
    runtime.spawn(ask_for_blocking_job(&runtime, &asking));
    asking.get_future().wait();
    // Releasing just before shutdown lets the held job end, so shutdown drains, while the task's
    // job may still be queued when the pool goes.
    release.set_value();
    EXPECT_TRUE(runtime.shutdown()) << round;
  }
}

// A task that awaits a value from outside the runtime and hands it on; the promise lives in its frame.
asio::awaitable<void> await_handed_value(App app, std::function<void(std::function<void(int)>)> start,
                                         std::shared_ptr<std::promise<int>> got) {
  // await_outside passes start a deliver callback and suspends the task until deliver is called
  // with the value; if the frame is destroyed first, got is left broken.
  auto waiting = await_outside<int>(app, std::move(start));
  got->set_value(co_await std::move(waiting));
}

TEST(Runtime, AwaitOutsideResumesWithTheValueFromAnyThreadAndHoldsNoWorkerMeanwhile) {
  TestApp t;
  t.build();  // two async workers
  struct Waiter {
    std::promise<std::function<void(int)>> deliver;
    std::shared_ptr<std::promise<int>> got = std::make_shared<std::promise<int>>();
  };
  // Three tasks wait, one more than the runtime has workers; a fourth is given its value inside `start`.
  std::vector<Waiter> waiters(3);
  // Each start hands its deliver callback to the test through the waiter's promise; waiters is
  // never resized, so &w stays valid.
  for (auto& w : waiters) {
    t.app.runtime().spawn(await_handed_value(
        t.app, [&w](std::function<void(int)> deliver) { w.deliver.set_value(std::move(deliver)); }, w.got));
  }
  auto at_once = std::make_shared<std::promise<int>>();
  t.app.runtime().spawn(await_handed_value(
      t.app, [](std::function<void(int)> deliver) { deliver(7); }, at_once));
  std::vector<std::function<void(int)>> delivers;
  for (auto& w : waiters) {
    auto started = w.deliver.get_future();
    ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    delivers.push_back(started.get());
  }
  // A new task running while three tasks wait shows that waiting tasks occupy none of the two
  // workers.
  std::promise<void> ran;
  t.app.runtime().spawn([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "a waiting task holds a worker";

  // Each value comes from a different place: a thread of its own, a main-thread job run by pump,
  // and the test thread directly.
  std::thread([deliver = delivers[0]] { deliver(1); }).join();
  t.app.runtime().post_to_main([deliver = delivers[1]] { deliver(2); });
  t.backend->pump();
  delivers[2](3);
  const std::pair<const char*, std::shared_ptr<std::promise<int>>> cases[] = {
      {"from a thread of its own", waiters[0].got},
      {"from the main thread", waiters[1].got},
      {"from the test's thread", waiters[2].got},
      {"inside start", at_once},
  };
  // The values are in the same order as cases.
  const int want[] = {1, 2, 3, 7};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto got = cases[i].second->get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready) << cases[i].first;
    EXPECT_EQ(got.get(), want[i]) << cases[i].first;
  }
}

TEST(Runtime, ATaskAwaitingOutsideIsDroppedAtShutdownAndALateValueFindsNothing) {
  TestApp t;
  t.build();
  std::promise<std::function<void(int)>> held;
  // The promise is moved into the task, so once the frame is destroyed nothing else can fulfil it.
  auto got = std::make_shared<std::promise<int>>();
  auto result = got->get_future();
  t.app.runtime().spawn(await_handed_value(
      t.app, [&held](std::function<void(int)> deliver) { held.set_value(std::move(deliver)); },
      std::move(got)));
  auto started = held.get_future();
  ASSERT_EQ(started.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto deliver = started.get();
  // Shutdown destroys the suspended task together with its frame.
  EXPECT_TRUE(t.app.runtime().shutdown());
  // The task went with the pool: its promise is broken, and the value has nowhere to go.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_THROW(result.get(), std::future_error);
  // Calling deliver after the shutdown has no task left to resume and must not fail.
  deliver(5);
}

// ---- run events

struct Recorder : Plugin {
  // Shared with the test, so the order of events across plugins and the app handler can be
  // checked.
  std::vector<std::string>* log;
  std::string tag;
  bool prevent = false;
  Recorder(std::vector<std::string>* l, std::string t, bool p = false)
      : log(l), tag(std::move(t)), prevent(p) {}
  std::string_view name() const override { return tag; }
  // Logs every event under its tag, and when prevent is set it vetoes each exit request.
  void on_run_event(App&, RunEvent& event) override {
    log->push_back(tag + describe(event));
    if (prevent && event.kind == RunEventKind::ExitRequested) event.prevent_exit = true;
  }
  // Maps the kind to a word and appends the exit code when one is present, so ExitRequested with
  // code 3 becomes " exit-request 3".
  static std::string describe(const RunEvent& e) {
    std::string s = e.kind == RunEventKind::Ready           ? " ready"
                    : e.kind == RunEventKind::ExitRequested ? " exit-request"
                                                            : " exit";
    if (e.exit_code) s += " " + std::to_string(*e.exit_code);
    return s;
  }
};

struct FailingPlugin : Plugin {
  std::string_view name() const override { return "window-state"; }
  // Always fails, so the build must report the error under this plugin's name.
  Status initialize(App&, const nlohmann::json&) override { return Error("the folder is read-only"); }
};

TEST(Plugins, APluginThatFailsToInitializeFailsTheBuildWithItsName) {
  TestApp t;
  AppBuilder builder;
  // The first plugin initializes without trouble; the error must name only the second.
  builder.plugin(std::make_unique<Recorder>(nullptr, "first")).plugin(std::make_unique<FailingPlugin>());
  auto built = builder.build(t.context(), std::make_unique<headless::HeadlessBackend>());
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().sentence(),
            "Unable to initialize the plug-in window-state: the folder is read-only");
}

TEST(RunEvents, PluginsHearEachEventBeforeTheApplication) {
  TestApp t;
  std::vector<std::string> log;
  AppBuilder builder;
  // setup asks to exit with 3 before the loop starts, and the expected log shows that this request
  // is heard before Ready, with plugins in registration order and the app handler last for every
  // event.
  builder.plugin(std::make_unique<Recorder>(&log, "first"))
      .plugin(std::make_unique<Recorder>(&log, "second"))
      .setup([&log](App app) -> Status {
        log.push_back("setup");
        app.exit(3);
        return {};
      });
  t.build(std::move(builder));
  RunOutcome outcome =
      t.running->run([&log](App, RunEvent& e) { log.push_back("app" + Recorder::describe(e)); });
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_FALSE(outcome.restart);
  EXPECT_EQ(log, (std::vector<std::string>{"setup", "first exit-request 3", "second exit-request 3",
                                           "app exit-request 3", "first ready", "second ready", "app ready",
                                           "first exit 3", "second exit 3", "app exit 3"}));
}

TEST(RunEvents, RestartEndsTheLoopWithTheRestartCode) {
  TestApp t;
  std::vector<std::string> log;
  t.build(std::move(AppBuilder().setup([](App app) -> Status {
    // restart is called from another thread, and the join makes sure it happens before setup
    // returns.
    std::thread([app] { app.restart(); }).join();  // from any thread
    return {};
  })));
  RunOutcome outcome = t.running->run([&log](App, RunEvent& e) { log.push_back(Recorder::describe(e)); });
  EXPECT_TRUE(outcome.restart);
  // The restart code is reported as the exit code of the exit-request and exit events like any
  // other code.
  EXPECT_EQ(outcome.exit_code, kRestartExitCode);
  EXPECT_EQ(log, (std::vector<std::string>{" ready", " exit-request 2147483647", " exit 2147483647"}));
}

// A failing setup runs once, makes run return 101 without a restart, produces no run events and
// writes the error to stderr with its prefix.
TEST(RunEvents, AFailedSetupIsFatalWithExitCode101AndNoExitEvents) {
  TestApp t;
  int setups = 0;
  std::vector<std::string> log;
  t.build(std::move(AppBuilder().setup([&setups](App) -> Status {
    ++setups;
    return Error("ZVK_DESKTOP_WEB_URL must be a valid URL");
  })));
  ::testing::internal::CaptureStderr();
  RunOutcome outcome = t.running->run([&log](App, RunEvent& e) { log.push_back(Recorder::describe(e)); });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.exit_code, 101);
  EXPECT_FALSE(outcome.restart);
  EXPECT_EQ(setups, 1);
  EXPECT_TRUE(log.empty());
  EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: ZVK_DESKTOP_WEB_URL must be "
                     "a valid URL"),
            std::string::npos)
      << err;
}

TEST(RunEvents, ClosingTheLastWindowAsksToExitAndAHandlerMayKeepTheLoopRunning) {
  TestApp t;
  std::vector<std::string> log;
  int requests = 0;
  AppBuilder builder;
  // setup opens "main" and queues two idle steps: closing the last window raises an exit request
  // with no code, and the later system request carries code 9.
  builder.setup([&t](App app) -> Status {
    auto w = WindowBuilder(app, "main", local_page_url("index.html")).build();
    if (!w) return std::move(w).error();
    t.backend->when_idle([&t] { t.backend->request_close("main"); });
    t.backend->when_idle([&t] {
      // Still running after the prevented request: end it for real.
      t.backend->system_exit_request(9);
    });
    return {};
  });
  t.build(std::move(builder));
  RunOutcome outcome = t.running->run([&](App, RunEvent& e) {
    log.push_back(Recorder::describe(e));
    // Only the first request without a code is vetoed, so the loop keeps running until the coded
    // request arrives.
    if (e.kind == RunEventKind::ExitRequested && !e.exit_code && ++requests == 1) e.prevent_exit = true;
  });
  EXPECT_EQ(outcome.exit_code, 9);
  // The vetoed request appears without a code, and the system request's 9 becomes the outcome.
  EXPECT_EQ(log, (std::vector<std::string>{" ready", " exit-request", " exit-request 9", " exit 9"}));
}

TEST(Windows, ACloseRequestCanBeVetoed) {
  TestApp t;
  t.build();
  auto w = t.main_window();
  int requests = 0;
  // Vetoing the close and hiding the window must leave it alive but invisible, and the app must
  // still return the same handle for "main".
  w->on_window_event([&](Window& window, WindowEvent& e) {
    if (e.kind != WindowEventKind::CloseRequested) return;
    ++requests;
    e.prevent_close = true;
    (void)window.hide();
  });
  t.backend->request_close("main");
  auto record = t.backend->window("main");
  EXPECT_EQ(requests, 1);
  EXPECT_FALSE(record->destroyed);
  EXPECT_FALSE(record->visible);
  EXPECT_EQ(t.app.get_window("main"), w);
}

TEST(Windows, TheBuilderHandsEveryAttributeToTheBackend) {
  TestApp t;
  t.build();
  auto w = WindowBuilder(t.app, "main", local_page_url("index.html"))
               .initialization_script("window.bridge = 1;")
               .title("ZVK Quorvel | Model-Driven Trading Suite")
               .inner_size(1440, 960)
               .min_inner_size(1024, 720)
               .resizable(true)
               .decorations(true)
               .visible(false)
               .theme(Theme::Dark)
               .background_color(Rgba{5, 19, 18, 255})
               .webview_background_color(Rgba{5, 19, 18, 255})
               .build();
  ASSERT_TRUE(w.ok());
  auto record = t.backend->window("main");
  // local_page_url turns the page name into the localhost URL of the app's own scheme.
  EXPECT_EQ(record->attributes.url, "zvk://localhost/index.html");
  EXPECT_EQ(record->attributes.title, "ZVK Quorvel | Model-Driven Trading Suite");
  EXPECT_EQ(record->attributes.inner_size, (LogicalSize{1440, 960}));
  EXPECT_EQ(record->attributes.min_inner_size, (LogicalSize{1024, 720}));
  EXPECT_FALSE(record->visible);
  EXPECT_EQ(record->attributes.theme, Theme::Dark);
  EXPECT_EQ(record->attributes.webview_background_color, (Rgba{5, 19, 18, 255}));
  // page_api_script always comes ahead of the builder's own initialization script.
  ASSERT_EQ(record->init_scripts.size(), 2u);
  EXPECT_EQ(record->init_scripts[0], page_api_script());
  EXPECT_EQ(record->init_scripts[1], "window.bridge = 1;");
  EXPECT_FALSE(WindowBuilder(t.app, "main", "https://x.example").build().ok());  // label in use
}

TEST(Windows, CookiesAreSetAndReadFromAnotherThreadWithABoundedWait) {
  TestApp t;
  t.build();
  auto w = t.main_window();
  Cookie verifier{"zvk_desktop_login_verifier",
                  "v",
                  "api.example.com",
                  "/auth/desktop-login/exchange",
                  true,
                  true,
                  SameSite::Lax,
                  std::nullopt};
  // On the main thread this call fails immediately instead of waiting on a main-thread answer it
  // could never get.
  EXPECT_FALSE(w->set_cookie(verifier).ok());  // never awaited on the main thread

  std::optional<Status> set;
  std::optional<Result<std::vector<Cookie>>> got;
  // From a worker, both calls wait on the main thread, so the loop below pumps until the read has
  // answered.
  std::thread worker([&] {
    set = w->set_cookie(verifier);
    got = w->cookies_for_url("https://api.example.com/auth/desktop-login/exchange?code=1");
  });
  while (!got) {
    t.backend->pump();
    std::this_thread::yield();
  }
  worker.join();
  ASSERT_TRUE(set->ok());
  ASSERT_TRUE(got->ok());
  ASSERT_EQ((*got)->size(), 1u);
  EXPECT_EQ((**got)[0], verifier);  // HttpOnly cookies are read too

  // The backend's injected failure flag makes the cookie store call fail, and the error sentence
  // reaches the caller.
  t.backend->failures.cookie_store = true;
  std::optional<Status> failed;
  std::thread again([&] { failed = w->set_cookie(verifier); });
  while (!failed) {
    t.backend->pump();
    std::this_thread::yield();
  }
  again.join();
  EXPECT_EQ(failed->error().sentence(), "Injected failure: cookie store");
}

}  // namespace
}  // namespace zvk::shell

namespace zvk::shell {
namespace {

// setup asks to exit with 3, and the handler asks again with 5 while the request is being heard;
// the second call joins the first, so the request is heard once and 3 stands.
TEST(RunEvents, AnExitAskedForWhileAnExitRequestIsHeardJoinsIt) {
  testing::TestApp t;
  int requests = 0;
  t.build(std::move(AppBuilder().setup([](App app) -> Status {
    app.exit(3);
    return {};
  })));
  RunOutcome outcome = t.running->run([&](App app, RunEvent& e) {
    if (e.kind != RunEventKind::ExitRequested) return;
    ++requests;
    app.exit(5);
  });
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(outcome.exit_code, 3);
}

}  // namespace
}  // namespace zvk::shell
