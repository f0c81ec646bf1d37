#pragma once

// Starting one engine process: "zvk-node <bundle>" in the state folder, in a session of its own,
// killed with the thread that started it, with its three standard streams on pipes; and ending it
// together with every process it started, as the processes of a job object end together.
//
// How the tree is held together (`EngineContainment`):
// - PidNamespace, the normal case: the engine runs under bubblewrap in a PID namespace of its own
//   (bwrap --dev-bind / / --unshare-pid --die-with-parent). bubblewrap's init, the first process of
//   the namespace, holds it: when that init ends, the kernel kills every process left in the
//   namespace, whatever session or group it made. The init dies with the outer bubblewrap process and
//   that one with the thread that started it (parent-death signals at both steps), so a client that
//   ends in any way, SIGKILL included, takes the whole tree; a stop kills the init and waits for it,
//   which is the end of the tree. Works without privileges where user namespaces are allowed. The
//   engine sees the same files, environment, working folder and three pipes as without it, and the
//   machine's /proc (so /proc/self is its own process); only the numbers of getpid and getppid count
//   inside the namespace (the engine is 2 there, its parent the init, 1). The two bubblewrap processes
//   keep their own three standard streams for their lives, so the engine's input and output are not
//   theirs: they go in as descriptors 3 and 4, which bubblewrap closes in its own two processes, and a
//   shell inside (/bin/sh) puts them in place of its null input and output before it becomes the engine.
//   The engine alone then holds them: an engine that closes its output ends it, as without the
//   namespace, and a write to one that closed its input breaks. The shell passes the environment on
//   unchanged, PWD too, but for variables whose names a shell cannot hold (other than letters, digits
//   and "_"), which it drops. The error stream is bubblewrap's own, so that its complaints reach the
//   log too.
// - ProcessGroup, the fallback when bubblewrap is not installed or cannot make the namespace (user
//   namespaces forbidden): the engine leads a session and group of its own and gets the parent-death
//   signal; a stop kills the group. A process of the engine that made a group or session of its own
//   outlives a stop, and every process the engine started outlives a SIGKILL of the client.
// The choice is made once per client process, by a trial run of bubblewrap at the first engine start,
// and holds for the client's life; the fallback is not reported, as a job object that cannot be made
// is not.

#include <chrono>
#include <filesystem>
#include <string>

#include "support/fd.h"
#include "support/process.h"
#include "support/result.h"

namespace zvk {

inline constexpr std::string_view kStateDirVariable = "ZVK_DESKTOP_STATE_DIR";
inline constexpr std::string_view kApiUrlVariableForEngine = "ZVK_API_URL";

enum class EngineContainment { PidNamespace, ProcessGroup };

// The client's containment: decided at the first call, then the same for the process's life.
EngineContainment engine_containment();

struct EngineSpawn {
  std::filesystem::path runtime;
  std::filesystem::path bundle;
  std::filesystem::path state_dir;
  std::string api_url;
};

// One engine process and the processes it starts.
class EngineChild {
 public:
  // Under a namespace, waits a little for bubblewrap's init to exist and holds it from then on. The
  // engine's input and output are the child's pipes, unless given.
  EngineChild(Child child, EngineContainment containment, Fd input = Fd(), Fd output = Fd());
  EngineChild(EngineChild&&) noexcept = default;
  EngineChild& operator=(EngineChild&&) noexcept = default;

  // The process the client started (under a namespace, the outer bubblewrap).
  Child& process() { return child_; }
  // The client's ends of the engine's three streams; move them out to own them elsewhere.
  Fd& input() { return input_; }
  Fd& output() { return output_; }
  Fd& log() { return child_.stderr_pipe(); }
  EngineContainment containment() const { return containment_; }

  // Sends SIGKILL to the engine's tree without waiting. A tree that has ended is not an error.
  Status kill();
  // Kills the tree, reaps the engine, and waits at most `bound` for the rest of the tree to end.
  void end(std::chrono::milliseconds bound);

 private:
  // bubblewrap's init, the outer process's one child, once it exists; none otherwise.
  Fd find_namespace_init();

  Child child_;
  EngineContainment containment_;
  Fd input_, output_;
  // The namespace's init, found at the start: once the engine has ended, the outer process ends at
  // once and the init is no longer its child, but it lives on until every process of the namespace
  // has ended, and the stop waits for exactly that.
  Fd init_;
};

// Paths are made absolute first. The error is "Unable to start the desktop engine: " and the cause.
// The input pipe comes back non-blocking.
Result<EngineChild> spawn_engine_process(const EngineSpawn& spawn);
Result<EngineChild> spawn_engine_process(const EngineSpawn& spawn, EngineContainment containment);

}  // namespace zvk
