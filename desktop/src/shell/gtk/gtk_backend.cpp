#include "shell/gtk/gtk_backend.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "shell/gtk/autostart_entry.h"
#include "shell/gtk/desktop_notifier.h"
#include "shell/gtk/fallback_instance_lock.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/indicator_tray.h"
#include "shell/gtk/local_scheme_server.h"
#include "shell/gtk/main_thread_check.h"
#include "shell/gtk/page_channel_server.h"
#include "shell/gtk/system_opener.h"
#include "shell/gtk/termination_signals.h"
#include "shell/gtk/tls_trust.h"
#include "shell/gtk/web_process_sandbox.h"
#include "shell/gtk/web_window.h"
#include "shell/local_scheme.h"
#include "support/startup_trace.h"

namespace zvk::shell::gtk {
namespace {

// The folder of the shell's web-process module: beside the executable in an installed client, else the
// one the build put it in.
Result<std::string> web_process_module_folder() {
  std::vector<std::string> folders;
  GCharPtr executable(g_file_read_link("/proc/self/exe", nullptr));
  if (executable) {
    GCharPtr directory(g_path_get_dirname(executable.get()));
    folders.push_back(std::string(directory.get()) + "/web-process");
  }
  folders.push_back(ZVK_WEB_PROCESS_MODULE_DIR);
  for (const auto& folder : folders) {
    std::string file = folder + "/" + ZVK_WEB_PROCESS_MODULE_FILE;
    if (g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) return folder;
  }
  std::string looked;
  for (const auto& folder : folders)
    looked += (looked.empty() ? "" : " and ") + folder;
  return Error(std::string("The shell's web-process module ") + ZVK_WEB_PROCESS_MODULE_FILE +
               " is missing (looked in " + looked + ")");
}

// A valid D-Bus name from the identifier: GApplication refuses others.
std::string application_id(const std::string& identifier) {
  if (g_application_id_is_valid(identifier.c_str())) return identifier;
  std::string id;
  for (char c : identifier)
    id += g_ascii_isalnum(c) || c == '.' || c == '_' ? c : '_';
  if (id.find('.') == std::string::npos) id = "app." + id;
  if (!g_application_id_is_valid(id.c_str())) id = "app.zvk_shell";
  return id;
}

// A second start hands its whole command line to the primary ("command-line"); a launcher that asks the
// running application over the bus to open links (org.freedesktop.Application.Open) reaches "open".
// The second start never reaches "open": command-line handling takes its arguments first.
constexpr GApplicationFlags kApplicationFlags =
    GApplicationFlags(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN);

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

class GtkBackend : public Backend {
 public:
  explicit GtkBackend(GtkBackendOptions options)
      : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
    mark_main_thread();
    // The session bus connection (the single instance's) is made on GLib's worker thread while the
    // toolkit starts; the single instance's registration then waits only for what is left of it.
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer) {
          if (GDBusConnection* bus = g_bus_get_finish(result, nullptr)) g_object_unref(bus);
        },
        nullptr);
  }

  ~GtkBackend() override {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
      drain_source_.remove();
      jobs_.clear();
    }
    fallback_.reset();
    // The web context lives for the process: WebKit keeps using the default one after views are gone.
  }

  // ---- MainThread
  void post(std::function<void()> job) override {
    // Always queued, also from the main thread, so that jobs run in posting order and never inside the
    // caller's frame. One main-loop source drains the whole queue: a source per job would make every
    // loop iteration walk thousands of sources when a page sends thousands of calls at once.
    std::lock_guard lock(mutex_);
    if (ended_) return;
    jobs_.push_back(std::move(job));
    if (drain_source_) return;
    GSourcePtr source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), &GtkBackend::drain_jobs, this, nullptr);
    drain_source_ = SourceId(g_source_attach(source.get(), nullptr));
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  // ---- Backend
  void attach(ShellEvents& events, AssetResolver assets) override {
    expect_main_thread();
    events_ = &events;
    assets_ = std::move(assets);
  }

  // The view starts its load, and WebKit its web process (the longest part of a start), while the loop
  // starts and the set-up hook runs. Nothing of the page reaches the view before the window holds it:
  // its documents, its loads' events and its calls all come through this main loop, which does not
  // turn before the set-up hook has made the window (and a local page is served by this thread too).
  void prepare_window(const std::string& url, const std::vector<std::string>& hosts) override {
    expect_main_thread();
    ensure_toolkit();
    WebKitWebContext* context = web_context();
    for (const auto& host : hosts)
      webkit_web_context_prefetch_dns(context, host.c_str());
    if (!channels_ || first_view_) return;
    first_view_ = WebWindow::prepare_view(context);
    first_view_url_ = url;
    webkit_web_view_load_uri(first_view_.get(), url.c_str());
    startup_mark("first window's load started");
  }

  int run() override {
    expect_main_thread();
    if (!app_) make_application(GApplicationFlags(kApplicationFlags | G_APPLICATION_NON_UNIQUE));
    connections_.push_back(connect_signal(app_.get(), "command-line", &GtkBackend::on_command_line, this));
    connections_.push_back(connect_signal(app_.get(), "open", &GtkBackend::on_open, this));
    connections_.push_back(connect_signal(app_.get(), "startup", &GtkBackend::on_startup, this));
    // A termination signal ends the application as a quit does: an exit request with code 0, heard by
    // the plug-ins and the run-event handler, then the normal end of the loop.
    auto signals = TerminationSignals::install([this](int) {
      if (events_) events_->exit_requested(0);
    });
    std::vector<std::string> args = args_.empty() ? std::vector<std::string>{"zvk"} : args_;
    std::vector<char*> argv = argv_of(args);
    int status = g_application_run(G_APPLICATION(app_.get()), static_cast<int>(args.size()), argv.data());
    ready_source_.remove();
    if (channels_) channels_->close();
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    release_single_instance();
    return quit_code_ ? *quit_code_ : status;
  }

  void quit(int code) override {
    expect_main_thread();
    quit_code_ = code;
    if (!app_) return;
    if (held_) {
      held_ = false;
      g_application_release(G_APPLICATION(app_.get()));
    }
    g_application_quit(G_APPLICATION(app_.get()));
  }

  Result<std::shared_ptr<WindowBackend>> create_window(
      const WindowAttributes& attributes, const std::vector<std::string>& init_scripts) override {
    expect_main_thread();
    ensure_toolkit();
    WebKitWebContext* context = web_context();
    if (!channels_) return channels_status_.error();
    ZVK_TRY_ASSIGN(std::shared_ptr<TlsTrust> trust, tls_trust());
    // The prepared view only for the window it was prepared for: another one would show its page.
    GObjectPtr<WebKitWebView> prepared = std::exchange(first_view_, nullptr);
    if (prepared && attributes.url != first_view_url_) prepared.reset();
    ZVK_TRY_ASSIGN(auto window, WebWindow::create(*events_, context, channels_, attributes, init_scripts,
                                                  std::move(prepared)));
    if (trust) trust->watch(window->web_view());
    return std::shared_ptr<WindowBackend>(std::move(window));
  }

  Result<std::shared_ptr<TrayBackend>> create_tray(const std::string& id, const RgbaImage& icon,
                                                   const std::optional<std::string>& tooltip,
                                                   const std::optional<Menu>& menu) override {
    expect_main_thread();
    ensure_toolkit();
    ZVK_TRY_ASSIGN(auto tray, IndicatorTray::create(*events_, id, icon, tooltip, menu));
    return std::shared_ptr<TrayBackend>(std::move(tray));
  }

  Status check_menu(const std::vector<MenuItemAttributes>&) override { return ok_status(); }

  Result<bool> acquire_single_instance(const std::string& identifier,
                                       const std::vector<std::string>& args) override {
    expect_main_thread();
    args_ = args;
    make_application(kApplicationFlags);
    GError* raw = nullptr;
    startup_mark("single instance");
    if (!g_application_register(G_APPLICATION(app_.get()), nullptr, &raw)) {
      GErrorPtr error(raw);
      return Error::caused("Unable to register the single instance", error_text(error.get()));
    }
    startup_mark("single instance registered");
    if (g_application_get_dbus_connection(G_APPLICATION(app_.get())) == nullptr) {
      // No session bus: GApplication made this process primary whatever runs already.
      auto lock = FallbackInstanceLock::acquire(application_id(identifier), args,
                                                [this](std::vector<std::string> forwarded, std::string cwd) {
                                                  second_instance(std::move(forwarded), std::move(cwd));
                                                });
      if (!lock) return std::move(lock).error();
      if (auto* primary = std::get_if<std::unique_ptr<FallbackInstanceLock>>(&*lock)) {
        fallback_ = std::move(*primary);
        return true;
      }
      return false;
    }
    if (g_application_get_is_remote(G_APPLICATION(app_.get()))) {
      // Hands the whole command line to the primary's "command-line" handler; the status it answers is
      // dropped: the shell ends a second instance with 0.
      std::vector<std::string> copy = args_;
      std::vector<char*> argv = argv_of(copy);
      g_application_run(G_APPLICATION(app_.get()), static_cast<int>(copy.size()), argv.data());
      return false;
    }
    return true;
  }

  Status open_url(const std::string& url) override {
    expect_main_thread();
    return open_with_system(url);
  }

  // The notification carries the application's installed icon, named by the identifier as its desktop
  // entry is.
  void show_notification(const NotificationSender& sender, const Notification& notification,
                         std::function<void(Status)> done) override {
    expect_main_thread();
    show_desktop_notification(OutgoingNotification{sender.app_name, sender.identifier, sender.identifier,
                                                   notification.title, notification.body},
                              std::move(done));
  }

  Status set_autostart(const shell::AutostartEntry& entry, bool enabled) override {
    expect_main_thread();
    std::string id = entry_identifier(entry);
    if (!enabled) return disable_autostart(id);
    return enable_autostart(
        gtk::AutostartEntry{id, entry.app_name, entry.executable, entry.args, entry.identifier});
  }

  Result<bool> autostart_enabled(const shell::AutostartEntry& entry) override {
    expect_main_thread();
    return gtk::autostart_enabled(entry_identifier(entry));
  }

 private:
  std::string entry_identifier(const shell::AutostartEntry& entry) const {
    return options_.identifier.empty() ? entry.identifier : options_.identifier;
  }

  // The build's own certificate authorities for the web views, parsed once; none without them.
  Result<std::shared_ptr<TlsTrust>> tls_trust() {
    if (!options_.trusted_ca_certificates) return std::shared_ptr<TlsTrust>();
    if (!trust_) trust_ = TlsTrust::from_pem(*options_.trusted_ca_certificates);
    return *trust_;
  }

  void ensure_toolkit() {
    if (!toolkit_ready_) {
      startup_mark("gtk init");
      // The windows' WM_CLASS (instance and class) is the identifier, the desktop entry's StartupWMClass
      // and file name: docks tie the window to its launcher and icon by it. Without this it would be
      // the executable's name, and its capitalised form. Workaround: GDK's start sets the class to the
      // capitalised program name whatever was set before, so the class is set once GTK has started
      // (windows take it when they are made).
      if (!options_.identifier.empty()) g_set_prgname(options_.identifier.c_str());
      gtk_init(nullptr, nullptr);
      if (!options_.identifier.empty()) gdk_set_program_class(options_.identifier.c_str());
      toolkit_ready_ = true;
      startup_mark("gtk ready");
    }
  }

  void make_application(GApplicationFlags flags) {
    if (app_) return;
    ensure_toolkit();
    app_ = adopt(gtk_application_new(application_id(options_.identifier).c_str(), flags));
    // The client ships no resources under the application's path. Without this, GtkApplication's
    // start-up looks there for menus and icons, and so builds the whole default icon theme (every theme's
    // index and cache, the image loaders) before the first window, which never needs it.
    g_application_set_resource_base_path(G_APPLICATION(app_.get()), nullptr);
  }

  WebKitWebContext* web_context() {
    if (context_) return context_.get();
    startup_mark("web context");
    GObjectPtr<WebKitWebsiteDataManager> data;
    if (options_.website_data_dir) {
      std::string base = (*options_.website_data_dir / "data").string();
      // The HTTP cache is a cache of the user's ($XDG_CACHE_HOME), which backups and roaming skip.
      GCharPtr cache_folder(g_build_filename(g_get_user_cache_dir(), options_.identifier.c_str(), nullptr));
      std::string cache = cache_folder.get();
      data = adopt(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
                                                            "base-data-directory", base.c_str(),
                                                            "base-cache-directory", cache.c_str(), nullptr)));
    } else {
      data = adopt(webkit_website_data_manager_new_ephemeral());
    }
    context_ = adopt(webkit_web_context_new_with_website_data_manager(data.get()));
    start_page_channels();
    if (options_.website_data_dir) {
      std::string cookies = (*options_.website_data_dir / "cookies.sqlite").string();
      webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context_.get()),
                                                   cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    AssetResolver assets = assets_;
    register_local_scheme(
        context_.get(), std::string(kLocalScheme), std::string(kLocalHost),
        [assets](std::string_view path) -> std::optional<ServedAsset> {
          if (!assets) return std::nullopt;
          auto asset = assets(path);
          if (!asset) return std::nullopt;
          return ServedAsset{std::string(asset->bytes.begin(), asset->bytes.end()), asset->mime_type};
        });
    startup_mark("web context ready");
    return context_.get();
  }

  // The page channel's end here, and the module that WebKit loads into each web process for the other
  // end. Both must be in place before the first web process starts.
  void start_page_channels() {
    auto folder = web_process_module_folder();
    if (!folder) {
      channels_status_ = folder.error();
      return;
    }
    auto server = PageChannelServer::start();
    if (!server) {
      channels_status_ = server.error();
      return;
    }
    channels_ = std::shared_ptr<PageChannelServer>(std::move(*server));
    enable_web_process_sandbox(context_.get(), channels_->folder());
    webkit_web_context_set_web_extensions_directory(context_.get(), folder->c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context_.get(), g_variant_new("(ss)", channels_->socket_path().c_str(), channels_->secret().c_str()));
  }

  void release_single_instance() {
    if (fallback_) fallback_->release();
    // The name goes before the next process starts (a restart), so that one becomes the primary.
    if (app_ && g_application_get_is_registered(G_APPLICATION(app_.get()))) {
      GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app_.get()));
      if (bus && !g_application_get_is_remote(G_APPLICATION(app_.get()))) {
        GVariantPtr reply(g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
            g_variant_new("(s)", g_application_get_application_id(G_APPLICATION(app_.get()))),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      }
    }
  }

  static gboolean drain_jobs(gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(backend->mutex_);
      jobs.swap(backend->jobs_);
      backend->drain_source_.release();
    }
    for (auto& job : jobs)
      job();
    return G_SOURCE_REMOVE;
  }

  static void on_startup(GApplication*, gpointer) {}

  static int on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                             gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    if (g_application_command_line_get_is_remote(command_line)) {
      int argc = 0;
      gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
      std::vector<std::string> args(argv, argv + argc);
      g_strfreev(argv);
      const gchar* cwd = g_application_command_line_get_cwd(command_line);
      backend->second_instance(std::move(args), cwd ? cwd : "");
      return 0;
    }
    // This process's own start: keep the application alive until quit() and report ready.
    if (!backend->held_) {
      backend->held_ = true;
      g_application_hold(application);
    }
    if (!backend->ready_sent_) {
      backend->ready_sent_ = true;
      // Ready is reported after one turn of the loop: what WebKit queued for a prepared view's web
      // process (the opening of its connection, and so the messages that start it) goes out first, so
      // that the process starts while the set-up hook runs.
      backend->ready_source_ = SourceId(g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer self) {
            auto* ready = static_cast<GtkBackend*>(self);
            ready->ready_source_.release();
            ready->report_ready();
            return G_SOURCE_REMOVE;
          },
          backend, nullptr));
    }
    return 0;
  }

  // The links of an open request, as the URIs of its files: a link of a scheme GIO has no handler for is
  // kept as written.
  static void on_open(GApplication*, GFile** files, gint n_files, gchar*, gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    std::vector<std::string> urls;
    for (gint i = 0; i < n_files; ++i) {
      GCharPtr uri(g_file_get_uri(files[i]));
      if (uri) urls.emplace_back(uri.get());
    }
    if (!urls.empty()) backend->deep_links(std::move(urls));
  }

  void report_ready() {
    if (ready_reported_) return;
    ready_reported_ = true;
    startup_mark("ready");
    if (events_) events_->ready();
    // Second instances and open requests that came before ready are heard now, after the set-up hook.
    auto waiting = std::move(early_second_instances_);
    for (auto& [args, cwd] : waiting) {
      if (events_) events_->second_instance(std::move(args), std::move(cwd));
    }
    auto links = std::move(early_deep_links_);
    for (auto& urls : links) {
      if (events_) events_->deep_links(std::move(urls));
    }
  }

  void second_instance(std::vector<std::string> args, std::string cwd) {
    if (!ready_reported_) {
      early_second_instances_.emplace_back(std::move(args), std::move(cwd));
      return;
    }
    if (events_) events_->second_instance(std::move(args), std::move(cwd));
  }

  void deep_links(std::vector<std::string> urls) {
    if (!ready_reported_) {
      early_deep_links_.push_back(std::move(urls));
      return;
    }
    if (events_) events_->deep_links(std::move(urls));
  }

  GtkBackendOptions options_;
  std::thread::id main_thread_;
  ShellEvents* events_ = nullptr;
  AssetResolver assets_;
  GObjectPtr<GtkApplication> app_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitWebView> first_view_;
  std::string first_view_url_;
  std::shared_ptr<PageChannelServer> channels_;
  std::optional<Result<std::shared_ptr<TlsTrust>>> trust_;
  Status channels_status_;
  std::unique_ptr<FallbackInstanceLock> fallback_;
  std::vector<std::string> args_;
  std::vector<SignalConnection> connections_;
  std::optional<int> quit_code_;
  bool toolkit_ready_ = false;
  bool held_ = false;
  bool ready_sent_ = false;
  bool ready_reported_ = false;
  SourceId ready_source_;
  std::vector<std::pair<std::vector<std::string>, std::string>> early_second_instances_;
  std::vector<std::vector<std::string>> early_deep_links_;
  mutable std::mutex mutex_;
  bool ended_ = false;
  std::deque<std::function<void()>> jobs_;
  SourceId drain_source_;
};

}  // namespace

std::unique_ptr<Backend> make_gtk_backend(GtkBackendOptions options) {
  return std::make_unique<GtkBackend>(std::move(options));
}

}  // namespace zvk::shell::gtk
