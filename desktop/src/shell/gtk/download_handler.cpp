/*
 * Tracks each download this view starts, from start to end. on_download_started gives it a Running
 * record, which its three signal handlers share as their data. on_decide_destination asks the
 * shell and, if the shell allows it, points WebKit at a fresh partial file. on_failed and
 * on_finished then either remove that file or place it under its final name, and end() frees the
 * record. Response decisions that on_decide_policy sees wait in responses_ until
 * take_top_frame_response takes the one whose URL matches.
 */
#include "shell/gtk/download_handler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "shell/download_files.h"
#include "shell/gtk/main_thread_check.h"
#include "support/console.h"
#include "support/crypto.h"
#include "support/fd.h"
#include "support/files.h"
#include "support/system_error.h"

namespace zvk::shell::gtk {
namespace {

// Response decisions noted and not yet taken by a download; a page makes few at a time.
constexpr std::size_t kMaxNotedResponses = 32;

// A new empty file of a name nothing had, in `folder`, which the download then writes.
Result<std::filesystem::path> make_partial_file(const std::filesystem::path& folder) {
  // Eight tries, each with a fresh random name. O_EXCL makes a name that is already taken fail
  // with EEXIST, and only that error leads to another try; any other error ends the search at
  // once.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::filesystem::path path = folder / partial_download_name(hex_lower(random_bytes(8)));
    // The descriptor closes when fd goes out of scope; only the empty file is kept.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd) return path;
    if (errno != EEXIST) return Error::caused("Unable to create " + path.string(), describe_errno(errno));
  }
  // All eight names were taken, so the cause reported is EEXIST.
  return Error::caused("Unable to create a partial file in " + folder.string(), describe_errno(EEXIST));
}

}  // namespace

// Owned by running_ and handed as the data of its own signal handlers, so the record must not be
// freed while those connections stand; destroying it disconnects them.
struct DownloadHandler::Running {
  DownloadHandler* owner = nullptr;
  GObjectPtr<WebKitDownload> download;
  std::filesystem::path folder;
  std::filesystem::path partial;  // empty until the download has one
  std::string name;
  // allowed is set only after a destination was given; failed lets on_finished refuse to place a
  // download that failed.
  bool allowed = false;
  bool failed = false;
  std::vector<SignalConnection> connections;

  // Best-effort: a removal error is dropped. Clearing the path makes a second call do nothing, so
  // on_failed and a later on_finished can both call it.
  void remove_partial() {
    if (partial.empty()) return;
    (void)remove_file(partial);
    partial.clear();
  }
};

DownloadHandler::DownloadHandler(ShellEvents& events, std::string label, WebKitWebView* view)
    : events_(events), label_(std::move(label)), view_(view) {
  expect_main_thread();
  // decide-policy is connected on the view, but download-started on its web context, which other
  // views can share; on_download_started filters by view.
  connections_.push_back(connect_signal(view_, "decide-policy", &DownloadHandler::on_decide_policy, this));
  connections_.push_back(connect_signal(webkit_web_view_get_context(view_), "download-started",
                                        &DownloadHandler::on_download_started, this));
}

// The view's connections go first. Each download's connections are dropped before it is cancelled,
// so no signal from the cancel can reach a record that is about to be freed.
DownloadHandler::~DownloadHandler() {
  connections_.clear();
  for (auto& running : running_) {
    running->connections.clear();
    webkit_download_cancel(running->download.get());
    running->remove_partial();
  }
}

gboolean DownloadHandler::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  // FALSE on every path: no decision is taken here, and navigation decisions pass untouched.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* handler = static_cast<DownloadHandler*>(self);
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  if (!uri) return FALSE;
  // A URL keeps only its newest entry. At 32 entries the oldest is dropped first, so the deque
  // never holds more than 32; with 32 held, a new URL pushes out the front entry and lands at the
  // back.
  std::erase_if(handler->responses_, [&](const Response& r) { return r.url == uri; });
  if (handler->responses_.size() >= kMaxNotedResponses) handler->responses_.pop_front();
  handler->responses_.push_back(
      Response{uri, webkit_response_policy_decision_is_main_frame_main_resource(response) != FALSE});
  return FALSE;  // noted only: the window's own handler decides
}

// Consumes the entry for url and erases it, so a later download of the same URL does not reuse it.
// No entry gives false, which is the sub-frame case.
bool DownloadHandler::take_top_frame_response(const std::string& url) {
  auto found =
      std::find_if(responses_.begin(), responses_.end(), [&](const Response& r) { return r.url == url; });
  if (found == responses_.end()) return false;
  const bool top_frame = found->top_frame;
  responses_.erase(found);
  return top_frame;
}

void DownloadHandler::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* handler = static_cast<DownloadHandler*>(self);
  if (webkit_download_get_web_view(download) != handler->view_) return;  // another window's
  auto running = std::make_unique<Running>();
  running->owner = handler;
  // Our own reference keeps the download alive as long as the record, for example for the
  // destructor's cancel.
  running->download = retain(download);
  // The record lives on the heap, so raw stays valid after the unique_ptr moves into running_,
  // until end() or the destructor frees it.
  Running* raw = running.get();
  running->connections.push_back(
      connect_signal(download, "decide-destination", &DownloadHandler::on_decide_destination, raw));
  running->connections.push_back(connect_signal(download, "failed", &DownloadHandler::on_failed, raw));
  running->connections.push_back(connect_signal(download, "finished", &DownloadHandler::on_finished, raw));
  handler->running_.push_back(std::move(running));
}

gboolean DownloadHandler::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* running = static_cast<Running*>(data);
  DownloadHandler* handler = running->owner;
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  DownloadRequest request{uri ? uri : "", false};
  request.top_frame = handler->take_top_frame_response(request.url);
  // Cancelled before any file exists; allowed stays false, so on_failed logs nothing and
  // on_finished only ends the record.
  if (!handler->events_.download(handler->label_, request)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  auto folder = user_download_dir();
  // A missing folder's error is carried in partial, so one check below covers both failures.
  auto partial = folder ? make_partial_file(*folder) : Result<std::filesystem::path>(folder.error());
  GCharPtr destination(partial ? g_filename_to_uri(partial->c_str(), nullptr, nullptr) : nullptr);
  if (!destination) {
    write_stderr_line("ZVK Quorvel could not save a download: " +
                      (partial ? std::string("its file has no URI") : partial.error().sentence()));
    // The empty file made above is removed when only the URI conversion failed.
    if (partial) (void)remove_file(*partial);
    webkit_download_cancel(download);
    return TRUE;
  }
  running->allowed = true;
  running->folder = *folder;
  running->partial = *partial;
  // The suggested name is made safe now and used only when the file is placed.
  running->name = safe_download_name(suggested ? suggested : "");
  // The partial file is the download's own, made empty above for it to fill.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, destination.get());
  return TRUE;
}

void DownloadHandler::on_failed(WebKitDownload*, GError* error, gpointer data) {
  auto* running = static_cast<Running*>(data);
  running->failed = true;
  running->remove_partial();
  // Cancellations are not logged, and neither is any failure of a download that never got a
  // destination.
  if (running->allowed &&
      !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    write_stderr_line(std::string("ZVK Quorvel download failed: ") +
                      (error ? error->message : "no reason given"));
}

void DownloadHandler::on_finished(WebKitDownload*, gpointer data) {
  auto* running = static_cast<Running*>(data);
  DownloadHandler* handler = running->owner;
  // Refused, failed or without a file: there is nothing to place, so the record is ended and the
  // shell hears nothing.
  if (!running->allowed || running->failed || running->partial.empty()) {
    running->remove_partial();
    handler->end(*running);
    return;
  }
  auto placed = place_download(running->partial, running->folder, running->name);
  if (!placed) {
    write_stderr_line("ZVK Quorvel could not save a download: " + placed.error().sentence());
    running->remove_partial();
    handler->end(*running);
    return;
  }
  running->partial.clear();
  const std::string path = placed->string();
  // end() frees the record, so from here on only handler and the local path are used.
  handler->end(*running);
  handler->events_.download_saved(handler->label_, path);
}

// Removes and frees the record along with its connections; each caller returns right after,
// touching nothing of it.
void DownloadHandler::end(Running& running) {
  // Called from the download's own signal: GLib holds the download until the emission ends.
  running_.remove_if([&](const std::unique_ptr<Running>& r) { return r.get() == &running; });
}

}  // namespace zvk::shell::gtk
