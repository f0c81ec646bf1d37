/*
 * Single-instance start-up over a lock file and a unix socket. acquire either takes an exclusive
 * flock and listens, or finds the lock taken and forwards its arguments plus working folder to the
 * holder, returning the status byte the holder answers. Each message on the socket is a
 * little-endian u32 length followed by the encoded text list, and the primary answers one byte: 0
 * for a good message, 1 for a bad one. The listening socket is watched on the main loop; serve_one
 * handles one connection per wake-up and passes the decoded arguments to the handler. release
 * removes the watch, then the socket file, then the lock, and the destructor calls it too.
 */
#include "shell/gtk/fallback_instance_lock.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/fd.h"
#include "support/system_error.h"

namespace zvk::shell::gtk {
namespace {

// Caps both a framed message's claimed length and a decoded text count at 1048576, so a peer
// cannot make the receiver size a bigger buffer.
constexpr std::size_t kMaxMessage = 1 << 20;

// For example, identifier "app.x" with suffix ".lock" gives <runtime folder>/app.x.lock.
std::string runtime_path(const std::string& identifier, const char* suffix) {
  GCharPtr path(g_build_filename(g_get_user_runtime_dir(), (identifier + suffix).c_str(), nullptr));
  return path.get();
}

// Little-endian: 0x01020304 is appended as the bytes 04 03 02 01.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool get_u32(const std::string& in, std::size_t& at, std::uint32_t& value) {
  // Checked as a difference so nothing overflows; this needs at <= in.size(), which every caller
  // keeps. On failure, at and the buffer's contents are left as they were.
  if (in.size() - at < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  at += 4;
  return true;
}

// Loops until every byte is sent and retries on EINTR. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE, and a zero return counts as failure so the loop cannot spin.
bool send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A zero return means the peer closed before count bytes arrived; a receive timeout gives -1. Both
// count as failure.
bool read_exact(int fd, std::string& out, std::size_t count) {
  out.resize(count);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::recv(fd, out.data() + done, count - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one message: its length first (u32), then its bytes.
Result<std::string> read_message(int fd) {
  std::string header;
  if (!read_exact(fd, header, 4)) return Error("The instance message ended early");
  std::size_t at = 0;
  std::uint32_t length = 0;
  // Cannot fail here: header holds exactly 4 bytes.
  get_u32(header, at, length);
  // Checked before the body buffer is sized.
  if (length > kMaxMessage) return Error("The instance message is too long");
  std::string bytes;
  if (!read_exact(fd, bytes, length)) return Error("The instance message ended early");
  return bytes;
}

// Bounds every later send and recv on fd, so a stalled peer makes send_all or read_exact fail
// instead of blocking. setsockopt errors are ignored.
void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, hence >=: with a 108-byte sun_path, at most 107
  // characters fit.
  if (path.size() >= sizeof address.sun_path) return Error("The instance socket path is too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

Result<int> forward_to_primary(const std::string& socket_path, const std::vector<std::string>& texts) {
  ZVK_TRY_ASSIGN(sockaddr_un address, socket_address(socket_path));
  // The primary takes the lock a moment before it listens: retry the connection for a short while.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (true) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return Error::caused("Unable to reach the running instance", describe_errno(errno));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      // The primary answers only after reading the whole message.
      set_timeout(fd.get(), 10);
      std::string message = encode_instance_message(texts);
      std::string framed;
      put_u32(framed, static_cast<std::uint32_t>(message.size()));
      framed += message;
      char status = 1;
      bool sent = send_all(fd.get(), framed);
      ssize_t got = sent ? ::recv(fd.get(), &status, 1, 0) : -1;
      fd.reset();
      // The status is returned only when exactly one byte came back; otherwise it is an error.
      if (got != 1) return Error("The running instance did not take the arguments");
      return static_cast<int>(static_cast<unsigned char>(status));
    }
    // errno is saved before fd.reset() closes the descriptor, which may change it.
    int cause = errno;
    fd.reset();
    // Retries every 20 ms. After 5 s the last connect error is reported, for example ENOENT when
    // no socket file exists or ECONNREFUSED when nothing listens.
    if (std::chrono::steady_clock::now() > deadline) {
      return Error::caused("Unable to reach the running instance", describe_errno(cause));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// For example, {"a","bc"} encodes as count 2, then length 1 and "a", then length 2 and "bc":
// 4+4+1+4+2 = 15 bytes.
std::string encode_instance_message(const std::vector<std::string>& texts) {
  std::string out;
  put_u32(out, static_cast<std::uint32_t>(texts.size()));
  for (const auto& text : texts) {
    put_u32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
  }
  return out;
}

Result<std::vector<std::string>> decode_instance_message(const std::string& bytes) {
  std::size_t at = 0;
  std::uint32_t count = 0;
  // Each text needs at least 4 bytes, so a large count also fails once the bytes run out.
  if (!get_u32(bytes, at, count) || count > kMaxMessage) return Error("The instance message is malformed");
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    if (!get_u32(bytes, at, length) || bytes.size() - at < length)
      return Error("The instance message is malformed");
    texts.emplace_back(bytes.substr(at, length));
    at += length;
  }
  // Trailing bytes make the message malformed, so only an exact encoding decodes.
  if (at != bytes.size()) return Error("The instance message is malformed");
  return texts;
}

Result<std::variant<std::unique_ptr<FallbackInstanceLock>, int>> FallbackInstanceLock::acquire(
    const std::string& identifier, const std::vector<std::string>& arguments, Handler handler) {
  GCharPtr folder(g_strdup(g_get_user_runtime_dir()));
  // The result is ignored: a folder that could not be made shows up as the open error below.
  g_mkdir_with_parents(folder.get(), 0700);
  std::string lock_path = runtime_path(identifier, ".lock");
  std::string socket_path = runtime_path(identifier, ".sock");
  Fd lock_fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock_fd) return Error::caused("Unable to open the instance lock", describe_errno(errno));
  // LOCK_NB gives EWOULDBLOCK at once when another process holds the lock; any other error is
  // reported. The flock lasts as long as lock_fd stays open, which is why the primary keeps it.
  if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int cause = errno;
    // Closed before forwarding: a secondary never holds the lock.
    lock_fd.reset();
    if (cause != EWOULDBLOCK) return Error::caused("Unable to take the instance lock", describe_errno(cause));
    std::vector<std::string> texts = arguments;
    GCharPtr cwd(g_get_current_dir());
    // The working folder goes last; serve_one takes it back off the end.
    texts.emplace_back(cwd.get());
    ZVK_TRY_ASSIGN(int status, forward_to_primary(socket_path, texts));
    return std::variant<std::unique_ptr<FallbackInstanceLock>, int>(status);
  }
  ::unlink(socket_path.c_str());  // a stale socket of a primary that died; the lock says none runs now
  auto address = socket_address(socket_path);
  // Non-blocking, so a wake-up with no pending connection makes accept4 fail instead of stalling
  // the loop. If the address is invalid, no socket is made.
  Fd listen_fd(address ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1);
  if (!address || !listen_fd ||
      ::bind(listen_fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(sockaddr_un)) != 0 ||
      ::listen(listen_fd.get(), 8) != 0) {
    // Returning here closes lock_fd, so a process that cannot listen does not keep the lock
    // either.
    return Error::caused("Unable to listen for other instances",
                         address ? describe_errno(errno) : address.error().sentence());
  }
  std::unique_ptr<FallbackInstanceLock> lock(
      new FallbackInstanceLock(std::move(lock_fd), std::move(listen_fd), socket_path, std::move(handler)));
  return std::variant<std::unique_ptr<FallbackInstanceLock>, int>(std::move(lock));
}

FallbackInstanceLock::FallbackInstanceLock(Fd lock_fd, Fd listen_fd, std::string socket_path, Handler handler)
    : lock_fd_(std::move(lock_fd)),
      listen_fd_(std::move(listen_fd)),
      socket_path_(std::move(socket_path)),
      handler_(std::move(handler)) {
  // this is the watch's data, so the object must stay where it is; acquire makes it only with new
  // and keeps it in a unique_ptr.
  watch_ = SourceId(g_unix_fd_add(listen_fd_.get(), G_IO_IN, &FallbackInstanceLock::on_connection, this));
}

FallbackInstanceLock::~FallbackInstanceLock() {
  release();
}

void FallbackInstanceLock::release() {
  // The watch goes first, so no callback touches a closed socket. The socket file is unlinked only
  // while listen_fd is open, so a second release leaves the path alone. The lock drops last.
  watch_.remove();
  if (listen_fd_) {
    listen_fd_.reset();
    ::unlink(socket_path_.c_str());
  }
  lock_fd_.reset();  // drops the flock
}

gboolean FallbackInstanceLock::on_connection(gint, GIOCondition, gpointer self) {
  static_cast<FallbackInstanceLock*>(self)->serve_one();
  // The watch is kept after every connection, including one whose accept failed.
  return G_SOURCE_CONTINUE;
}

void FallbackInstanceLock::serve_one() {
  Fd fd(::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd) return;
  // Only processes of this user can reach the socket (the runtime folder is private); still, a peer that
  // stalls must not hold the main loop for long.
  set_timeout(fd.get(), 2);
  int flags = fcntl(fd.get(), F_GETFL);
  // Reads are blocking but bounded by the 2 s timeout set above.
  fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  auto message = read_message(fd.get());
  auto texts =
      message ? decode_instance_message(*message) : Result<std::vector<std::string>>(message.error());
  // An empty list has no working folder, so it counts as bad: status 1; otherwise 0.
  char status = texts && !texts->empty() ? 0 : 1;
  send_all(fd.get(), std::string(1, status));
  // The peer is answered and closed before the handler runs, so the secondary can exit while the
  // handler works.
  fd.reset();
  if (!texts || texts->empty()) return;
  // The last text is the working folder that acquire appended.
  std::string working_folder = std::move(texts->back());
  texts->pop_back();
  handler_(std::move(*texts), std::move(working_folder));
}

}  // namespace zvk::shell::gtk
