#include "engine/host/engine_log.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine_test_support.h"

namespace zvk {
namespace {

using namespace std::chrono_literals;
using testing::ClientFolder;
using testing::EventSink;
using testing::RunningHost;

constexpr std::size_t kLimit = kEngineLogLimit;

// A pipe whose reading end goes to the pump; a thread writes `chunks` one by one into the other end
// and closes it. Writes block while the pipe is full, as the engine's would.
class StreamFeed {
 public:
  explicit StreamFeed(std::vector<std::string> chunks) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2";
    read_end_ = Fd(fds[0]);
    writer_ = std::thread([write_end = Fd(fds[1]), chunks = std::move(chunks), this] {
      // A reader that gave up is a failed write here, not the end of the test program.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      for (const auto& chunk : chunks)
        if (!write_all(write_end.get(), chunk)) return;
      written_ = true;
    });
  }
  ~StreamFeed() {
    read_end_.reset();
    if (writer_.joinable()) writer_.join();
  }
  Fd take_read_end() { return std::move(read_end_); }
  // Waits for the writer; true when every chunk went in.
  bool finished() {
    if (writer_.joinable()) writer_.join();
    return written_;
  }

 private:
  Fd read_end_;
  std::thread writer_;
  std::atomic<bool> written_{false};
};

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(EngineLogTest, LinesGoInUnchangedAndTheLogMovesAsideBeforeALineThatWouldPassTwoMebibytes) {
  const std::string full(kLimit, 'x');
  const std::string huge = std::string(kLimit + 10, 'h') + "\n";
  struct Case {
    const char* what;
    std::optional<std::string> log;       // engine.log before, none when missing
    std::optional<std::string> previous;  // engine.log.1 before
    std::vector<std::string> chunks;      // what the engine writes, one write each
    std::string want_log;
    std::optional<std::string> want_previous;
  };
  const Case cases[] = {
      {"a missing log is made", std::nullopt, std::nullopt, {"one\n", "two\n"}, "one\ntwo\n", std::nullopt},
      {"lines are appended", "old\n", std::nullopt, {"new\n"}, "old\nnew\n", std::nullopt},
      {"a log of exactly 2 MiB moves aside at the first line", full, "older\n", {"a\n"}, "a\n", full},
      {"a line that fills the log to the limit goes in; the next moves it aside",
       full.substr(4),
       std::nullopt,
       {"abc\n", "d\n"},
       "d\n",
       full.substr(4) + "abc\n"},
      {"a line above the limit moves even an empty log aside, goes in whole, and the next moves it",
       std::nullopt,
       std::nullopt,
       {huge, "next\n"},
       "next\n",
       huge},
      {"lines split across writes, and the last bytes without a line feed",
       std::nullopt,
       std::nullopt,
       {"par", "tial\nsec", "ond\n", std::string(20000, 'l') + "\n", "no end"},
       "partial\nsecond\n" + std::string(20000, 'l') + "\nno end",
       std::nullopt},
      {"bytes that are not text go in as they are",
       std::nullopt,
       std::nullopt,
       {std::string("\xff\x00\r\n", 4)},
       std::string("\xff\x00\r\n", 4),
       std::nullopt},
  };
  for (const auto& c : cases) {
    ClientFolder folder;
    const auto dir = folder.engine_dir();
    std::filesystem::create_directories(dir);
    if (c.log) testing::write_text(dir / "engine.log", *c.log);
    if (c.previous) testing::write_text(dir / "engine.log.1", *c.previous);
    StreamFeed feed(c.chunks);
    pump_engine_log(feed.take_read_end(), dir);
    EXPECT_TRUE(feed.finished()) << c.what;
    EXPECT_TRUE(testing::read_text(dir / "engine.log") == c.want_log) << c.what;
    EXPECT_EQ(std::filesystem::exists(dir / "engine.log.1"), c.want_previous.has_value()) << c.what;
    if (c.want_previous) {
      EXPECT_TRUE(testing::read_text(dir / "engine.log.1") == *c.want_previous) << c.what;
    }
    EXPECT_EQ(mode_of(dir / "engine.log"), 0600u) << c.what;
  }
}

TEST(EngineLogTest, ALogThatCannotBeOpenedStillHasItsStreamReadToTheEnd) {
  ClientFolder folder;
  const auto dir = folder.engine_dir();
  std::filesystem::create_directories(dir / "engine.log");  // a folder where the file should be
  // Far more than a pipe holds: the writer ends only when somebody reads.
  StreamFeed feed(std::vector<std::string>(64, std::string(64 * 1024 - 1, 'e') + "\n"));
  pump_engine_log(feed.take_read_end(), dir);
  EXPECT_TRUE(feed.finished());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "engine.log"));
}

// Waits at most `bound` until the file holds `size` bytes, woken by the folder's changes.
bool await_file_size(const std::filesystem::path& file, std::uintmax_t size,
                     std::chrono::milliseconds bound) {
  Fd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch || ::inotify_add_watch(watch.get(), file.parent_path().c_str(),
                                    IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
    return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::error_code ec;
    if (std::filesystem::file_size(file, ec) == size && !ec) return true;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd p{watch.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      char events[4096];
      while (::read(watch.get(), events, sizeof events) > 0) {
      }
    }
  }
}

TEST(EngineLogTest, TheEnginesErrorStreamGoesToTheLogInTheEngineFolder) {
  ClientFolder folder;
  EventSink sink;
  folder.install_bundle("stderr");
  RunningHost h(folder);
  h.start();
  ASSERT_TRUE(sink.wait_event("start"));
  // What the fixture writes to its error stream.
  std::string want;
  for (int i = 0; i < 5000; ++i) {
    for (int j = 0; j < 10; ++j)
      want += "engine diagnostics ";
    want += "\n";
  }
  const auto log = folder.engine_dir() / "engine.log";
  ASSERT_TRUE(await_file_size(log, want.size(), 15s));
  EXPECT_TRUE(testing::read_text(log) == want);
  EXPECT_EQ(mode_of(log), 0600u);
}

}  // namespace
}  // namespace zvk
