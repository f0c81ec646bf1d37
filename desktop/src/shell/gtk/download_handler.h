#pragma once

// The downloads of one web view, handled here instead of by WebKit's defaults (which save under the
// server's name in place of a file that has it, removing the user's file). Each download the page starts
// is put to the shell (ShellEvents::download) with its URL and whether the top frame's document was to be
// its response; a refused one is cancelled before it has a file. An allowed one is written to a hidden
// partial file of its own in the user's download folder and, once finished, moved to the safe name the
// server suggested, or the first numbered alternative nothing has (see shell/download_files.h); a failed
// or cancelled one leaves nothing. The shell then hears where it went (ShellEvents::download_saved).
//
// WebKit tells a download only its request, response and view, not the frame it came from. The view's
// response decision comes first for a download that a navigation turns into, and says whether the
// response was the top frame's main resource: it is noted here by request URL, and taken when the
// download of that URL starts. A download with no such decision (a link with a download attribute) counts
// as a sub-frame's.

#include <webkit2/webkit2.h>

#include <deque>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "shell/backend.h"
#include "shell/gtk/gobject_ptr.h"

namespace zvk::shell::gtk {

class DownloadHandler {
 public:
  // Main thread. `view` outlives this or is let go of safely (the connections are weak).
  DownloadHandler(ShellEvents& events, std::string label, WebKitWebView* view);
  DownloadHandler(const DownloadHandler&) = delete;
  DownloadHandler& operator=(const DownloadHandler&) = delete;
  // Cancels the downloads still running; their partial files go.
  ~DownloadHandler();

 private:
  struct Running;

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer running);
  static void on_failed(WebKitDownload*, GError* error, gpointer running);
  static void on_finished(WebKitDownload*, gpointer running);

  bool take_top_frame_response(const std::string& url);
  void end(Running& running);

  ShellEvents& events_;
  std::string label_;
  WebKitWebView* view_;
  struct Response {
    std::string url;
    bool top_frame = false;
  };
  std::deque<Response> responses_;  // newest last
  std::list<std::unique_ptr<Running>> running_;
  std::vector<SignalConnection> connections_;
};

}  // namespace zvk::shell::gtk
