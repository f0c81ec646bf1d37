#include "engine/host/engine_log.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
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
  const std::string huge = std::string(kLimit + 10, 'h') + "\n";  // one line longer than a log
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
      {"a line above the limit goes in pieces of the log's size, each moving the log aside as a line would",
       std::nullopt,
       std::nullopt,
       {huge, "next\n"},
       std::string(10, 'h') + "\nnext\n",
       std::string(kLimit, 'h')},
      {"a line of two logs and more after an old log: no file ever holds more than the limit",
       "old\n",
       std::nullopt,
       {std::string(2 * kLimit, 'r'), "rr\n"},
       "rr\n",
       std::string(kLimit, 'r')},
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

TEST(EngineLogTest, AReadErrorDropsTheUnfinishedLastLineThatOnlyTheEndOfTheStreamWrites) {
  ClientFolder folder;
  const auto dir = folder.engine_dir();
  std::filesystem::create_directories(dir);
  // A stream socket whose peer closes with data of its own unread: the reader gets the bytes sent,
  // then ECONNRESET, a read error where a pipe would give the end.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Fd reader(fds[0]);
  Fd peer(fds[1]);
  ASSERT_TRUE(write_all(peer.get(), "whole line\nunfinished").ok());
  ASSERT_TRUE(write_all(reader.get(), "unread").ok());
  peer.reset();
  pump_engine_log(std::move(reader), dir);
  EXPECT_EQ(testing::read_text(dir / "engine.log"), "whole line\n");
}

// Runs the pump on a stream of `text`, with the lines it reports kept.
std::vector<std::string> pump_reporting(const std::filesystem::path& dir, const std::string& text) {
  std::vector<std::string> reported;
  StreamFeed feed({text});
  pump_engine_log(feed.take_read_end(), dir, [&](std::string line) { reported.push_back(std::move(line)); });
  EXPECT_TRUE(feed.finished()) << "the stream was not read to its end";
  return reported;
}

TEST(EngineLogTest, APlantedLinkOrSpecialFileAtTheLogIsReportedOnceAndNeverFollowed) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& log, const std::filesystem::path& target)> plant;
    const char* reported;
    bool target_missing = false;
  };
  const Case cases[] = {
      {"a link to a file",
       [](const auto& log, const auto& target) { std::filesystem::create_symlink(target, log); },
       "a symbolic link"},
      {"a link to a missing file",
       [](const auto& log, const auto& target) {
         std::filesystem::remove(target);
         std::filesystem::create_symlink(target, log);
       },
       "a symbolic link", true},
      {"a FIFO that nobody reads",
       [](const auto& log, const auto&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, "not a regular file"},
      {"a folder", [](const auto& log, const auto&) { std::filesystem::create_directory(log); },
       "not a regular file"},
      {"a hard link to a file",
       [](const auto& log, const auto& target) { std::filesystem::create_hard_link(target, log); },
       "a hard link"},
  };
  for (const auto& c : cases) {
    ClientFolder folder;
    const auto dir = folder.engine_dir();
    std::filesystem::create_directories(dir);
    const auto target = folder.dir() / "elsewhere.txt";
    testing::write_text(target, "not the engine's\n");
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    const auto log = dir / "engine.log";
    c.plant(log, target);
    // Two engine processes, one after the other: one report for both.
    const auto first = pump_reporting(dir, "diagnostics\n");
    const auto second = pump_reporting(dir, "more\n");
    ASSERT_EQ(first.size(), 1u) << c.what;
    EXPECT_EQ(first[0], "ZVK Quorvel desktop engine log " + log.string() + " is " + c.reported +
                            "; it is left as it is and the engine's error stream is not logged.")
        << c.what;
    EXPECT_TRUE(second.empty()) << c.what;
    if (c.target_missing) {
      EXPECT_FALSE(std::filesystem::exists(target)) << c.what << ": the link was followed to make its target";
    } else {
      EXPECT_EQ(testing::read_text(target), "not the engine's\n") << c.what;
      EXPECT_EQ(mode_of(target), 0644u) << c.what << ": the link's target was chmod-ed";
    }
  }
}

TEST(EngineLogTest, ALinkAtThePreviousLogIsReplacedAtARotationAndNotFollowed) {
  ClientFolder folder;
  const auto dir = folder.engine_dir();
  std::filesystem::create_directories(dir);
  const auto target = folder.dir() / "elsewhere.txt";
  testing::write_text(target, "not the engine's\n");
  std::filesystem::create_symlink(target, dir / "engine.log.1");
  testing::write_text(dir / "engine.log", std::string(kLimit, 'o'));
  StreamFeed feed({"new\n"});
  pump_engine_log(feed.take_read_end(), dir);
  EXPECT_TRUE(feed.finished());
  EXPECT_EQ(testing::read_text(target), "not the engine's\n");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "engine.log.1"));
  EXPECT_EQ(std::filesystem::file_size(dir / "engine.log.1"), kLimit);
  EXPECT_EQ(testing::read_text(dir / "engine.log"), "new\n");
}

// A rotation that cannot move the log aside (a folder planted at engine.log.1) starts the log over
// instead of going on past its size.
TEST(EngineLogTest, ALogThatCannotMoveAsideStartsOverWithinItsSize) {
  ClientFolder folder;
  const auto dir = folder.engine_dir();
  std::filesystem::create_directories(dir / "engine.log.1" / "kept");
  const std::string line(64 * 1024 - 1, 'e');
  std::vector<std::string> chunks(100, line + "\n");  // 6.25 MiB, past three rotations
  chunks.push_back("last\n");
  StreamFeed feed(chunks);
  pump_engine_log(feed.take_read_end(), dir);
  EXPECT_TRUE(feed.finished());
  EXPECT_LE(std::filesystem::file_size(dir / "engine.log"), kLimit);
  const std::string log = testing::read_text(dir / "engine.log");
  EXPECT_TRUE(log.ends_with(line + "\nlast\n"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "engine.log.1" / "kept"));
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

// Waits until the engine reported having written at least `bytes`.
bool await_written(const EventSink& sink, std::uint64_t bytes, std::chrono::milliseconds bound) {
  return sink.wait_until(
      [&](const auto& all) {
        for (const auto& e : all)
          if (e.value("event", "") == "written" && e["bytes"].template get<std::uint64_t>() >= bytes)
            return true;
        return false;
      },
      bound);
}

TEST(EngineLogTest, AnEndlessErrorLineGoesToTheLogInPiecesWithinTheLogsSizeAndBoundedMemory) {
  // A progress bar that writes "\r" and never "\n": 512 MiB on one line.
  ClientFolder folder;
  EventSink sink;
  testing::ScopedEnv env;
  env.set("ZVK_TEST_ENGINE_ENDLESS_MB", "512");
  folder.install_bundle("endless-stderr");
  testing::reset_peak_rss();
  const std::uint64_t before = testing::current_rss();
  RunningHost h(folder, testing::quick_engine_options());
  h.start();
  ASSERT_TRUE(await_written(sink, 512 * testing::kMiB, 120s)) << "the engine could not write its line";
  const auto log = folder.engine_dir() / "engine.log";
  const auto previous = folder.engine_dir() / "engine.log.1";
  const std::uint64_t grown = testing::peak_rss() - before;
  EXPECT_LT(grown, 256 * testing::kMiB + testing::kFreedButHeld)
      << "the client grew by " << grown / testing::kMiB << " MiB";
  std::cerr << "[ figures  ] 512 MiB on one error line: the client grew by " << grown / testing::kMiB
            << " MiB\n";
  // The pump keeps up: pieces of the line reach the files while the line goes on.
  ASSERT_TRUE(await_file_size(previous, kLimit, 10s)) << "no piece of the line reached the log";
  // The line goes on meanwhile: engine.log may be between a rotation's move and its new file.
  std::error_code no_log;
  const std::uintmax_t log_size = std::filesystem::file_size(log, no_log);
  EXPECT_TRUE(no_log || log_size <= kLimit) << log_size;
  EXPECT_EQ(std::filesystem::file_size(previous), kLimit);
  const std::string piece = testing::read_text(previous);
  EXPECT_NE(piece.find("\rprogress 42% \rprogress 42% "), std::string::npos);
  EXPECT_EQ(piece.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace zvk
