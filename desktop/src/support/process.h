#pragma once

// Child processes: started from an argument vector (no shell), each standard stream on a pipe, the null
// device or inherited; every descriptor the client opens is close-on-exec, so a child gets only the three
// streams it was given and the descriptors passed to it. A program that cannot be started is an
// error of spawn, never a child that exits.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fd.h"
#include "support/result.h"

namespace zvk {

enum class Stdio { Inherit, Null, Pipe };

struct SpawnOptions {
  // argv[0] is the program: a path, or a bare name looked up in PATH (the child's PATH when the
  // additions below set one).
  std::vector<std::string> argv;
  std::optional<std::filesystem::path> working_dir;
  // Added to the client's environment; each replaces a variable of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Null;
  Stdio stderr_mode = Stdio::Null;
  // Descriptors of the client that the child gets beside its three streams, as 3, 4, ... in this order.
  std::vector<int> passed_fds;
  // The child leads a session of its own (setsid): no controlling terminal, its own process group.
  bool new_session = true;
  // The child is killed when the thread that spawned it ends (PR_SET_PDEATHSIG is bound to the thread,
  // not the process), so spawn such children from a thread that lives as long as the client.
  bool kill_with_parent = false;
};

struct ExitStatus {
  enum class Kind { Exited, Signaled };
  Kind kind = Kind::Exited;
  int value = 0;  // the exit code, or the signal number

  bool success() const { return kind == Kind::Exited && value == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// One started child. Not safe to share between threads without a lock of the caller's.
// Dropping a Child closes its pipes and handles but does not stop the process: like a released process
// handle, the process runs on; once it ends it is reaped in the background so it leaves no zombie.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // The client's ends of the pipes asked for (empty otherwise). Move one out to own it elsewhere;
  // closing stdin_pipe gives the child the end of its input.
  Fd& stdin_pipe() { return stdin_; }
  Fd& stdout_pipe() { return stdout_; }
  Fd& stderr_pipe() { return stderr_; }

  // The status if the child has ended, none while it runs. Never blocks.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits at most `timeout`; none when the child still runs after it.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  Result<ExitStatus> wait();
  // Sends SIGKILL. A child that has already ended is not an error.
  Status kill();
  // Whether a wait has taken the child's status: until then its pid, and the process group it leads,
  // name nothing else, whether the child has ended or not.
  bool reaped() const { return status_.has_value(); }

 private:
  friend Result<Child> spawn(const SpawnOptions& options);
  Child() = default;
  void release();

  pid_t pid_ = -1;
  Fd pidfd_;
  std::optional<ExitStatus> status_;
  Fd stdin_, stdout_, stderr_;
};

Result<Child> spawn(const SpawnOptions& options);

// The two ends of a new pipe, both close-on-exec: for the descriptors passed to a child.
struct Pipe {
  Fd read, write;
};
Result<Pipe> make_pipe();

// A descriptor of the process that becomes readable when it ends (close-on-exec). Invalid, with errno
// set, when the kernel gives none (ESRCH: no such process).
Fd open_pidfd(pid_t pid);

// Sends `signal` to the process of `pidfd`: 0, or -1 with errno set (ENOSYS when the kernel has no
// pidfd_send_signal, ESRCH once the process has ended).
int pidfd_send_signal(const Fd& pidfd, int signal);

// Starts a process that nobody waits for: it runs in a new session, detached from the client (double
// fork; the middle process is reaped at once), and survives the client's exit. Pipes are refused.
// A program that cannot be started is still reported.
Status spawn_detached(const SpawnOptions& options);

// For main: writes to a closed pipe or socket give EPIPE instead of ending the process. Children get the
// default disposition back.
void ignore_sigpipe();
// True once ignore_sigpipe has taken effect: writers then need not hold the signal back themselves.
bool sigpipe_ignored();

}  // namespace zvk
