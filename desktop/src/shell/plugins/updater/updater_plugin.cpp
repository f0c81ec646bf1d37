/*
 * Checks for, downloads and installs a desktop update. initialize reads the updater settings from
 * the configuration, and builder() copies them, along with the application's version and the
 * workers' cancel flag, into an UpdaterBuilder whose build() yields an Updater. Updater::check
 * fills each endpoint's placeholders, fetches a release document and returns an Update that
 * carries the settings, platform and transport it came from. download fetches the package within
 * those bounds and verifies its minisign signature. install writes the installer, runs the
 * before-exit hook, spawns the installer detached and ends the process.
 */
#include "shell/plugins/updater/updater_plugin.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "shell/app_core.h"
#include "shell/plugins/updater/installer_folder.h"
#include "shell/plugins/updater/update_package.h"
#include "shell/plugins/updater/update_release.h"
#include "support/crypto.h"
#include "support/http.h"
#include "support/process.h"

namespace zvk::shell {
namespace {

// std::_Exit runs no atexit handlers or static destructors, so buffered output would be lost
// without the fflush of every open output stream before it.
void end_process_now(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

// Bounds shared by every transfer; each caller adds its own total time, body limit and https_only
// rule.
HttpOptions transport_options(const UpdaterTransport& transport,
                              std::shared_ptr<const std::atomic<bool>> cancelled) {
  HttpOptions options;
  options.cancel = std::move(cancelled);
  options.connect_timeout = transport.connect_timeout;
  options.low_speed = transport.low_speed;
  options.ca_certificates = transport.ca_certificates;
  options.follow_redirects = true;  // to http and https targets only
  return options;
}

HttpOptions release_document_options(const UpdaterTransport& transport, const Url& endpoint,
                                     std::shared_ptr<const std::atomic<bool>> cancelled) {
  HttpOptions options = transport_options(transport, std::move(cancelled));
  options.total_timeout = transport.release_document_time;
  options.max_body_bytes = transport.max_release_document_bytes;
  // The release document names the package and its signature: an endpoint that is https is only worth
  // it when a redirect cannot hand the document over in the clear.
  options.https_only = endpoint.scheme() == "https";
  return options;
}

HttpOptions package_options(const Update& update, std::shared_ptr<const std::atomic<bool>> cancelled) {
  HttpOptions options = transport_options(update.transport, std::move(cancelled));
  options.total_timeout = update.transport.package_time;
  options.min_average_rate = update.transport.package_rate;
  options.max_body_bytes = update.transport.max_package_bytes;
  // A release that came over https names a package that must not travel in the clear.
  options.https_only = update.release_over_https;
  return options;
}

// The search resumes past the inserted text, so a replacement that itself contains `from` is not
// expanded again: replacing "{{a}}" with "x{{a}}" in "{{a}}" gives "x{{a}}" and stops.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// Keys most specific first: target "linux", arch "x86_64" and kind "deb" give "linux-x86_64-deb",
// then "linux-x86_64". The last key is always the bare target-arch one, which check reports when
// the entry has no key.
std::vector<std::string> platform_keys(const UpdaterTarget& platform) {
  std::vector<std::string> keys;
  const std::string base = platform.target + "-" + platform.arch;
  if (!platform.installer_kind.empty()) keys.push_back(base + "-" + platform.installer_kind);
  keys.push_back(base);
  return keys;
}

// Any install mode other than "quiet" or "basicUi", including an empty one, gets the "/P /R"
// switches.
std::vector<std::string> installer_switches(std::string_view install_mode) {
  if (install_mode == "quiet") return {"/S", "/R"};
  if (install_mode == "basicUi") return {};
  return {"/P", "/R"};
}

}  // namespace

// Only the listed bytes are encoded, as upper-case hex after '%'; a space, '%', '/' and '?' pass
// through unchanged.
std::string encode_version_for_path(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    if (c < 0x20 || c == '+' || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Endpoints set through UpdaterBuilder::endpoints are stored as href texts, where braces may
// appear as %7B and %7D, so each placeholder is replaced in that form and then literally. Target
// and arch go in unencoded, and a missing installer kind fills {{bundle_type}} with "unknown".
std::string fill_endpoint_placeholders(std::string text, std::string_view current_version,
                                       const UpdaterTarget& platform) {
  const std::string version = encode_version_for_path(current_version);
  const std::string bundle = platform.installer_kind.empty() ? "unknown" : platform.installer_kind;
  replace_all(text, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(text, "%7B%7Btarget%7D%7D", platform.target);
  replace_all(text, "%7B%7Barch%7D%7D", platform.arch);
  replace_all(text, "%7B%7Bbundle_type%7D%7D", bundle);
  replace_all(text, "{{current_version}}", version);
  replace_all(text, "{{target}}", platform.target);
  replace_all(text, "{{arch}}", platform.arch);
  replace_all(text, "{{bundle_type}}", bundle);
  return text;
}

// Every URL is checked before any is stored: one non-https URL refuses the whole list and leaves
// the previous endpoints in place. An empty list is accepted here, but build() then refuses it.
Status UpdaterBuilder::endpoints(const std::vector<Url>& endpoints) {
  std::vector<std::string> texts;
  for (const Url& url : endpoints) {
    if (!settings_.dangerous_insecure_transport && url.scheme() != "https") {
      return Error(std::string(kInsecureEndpointText));
    }
    texts.push_back(url.href());
  }
  settings_.endpoints = std::move(texts);
  return {};
}

// current_text_ is the parsed version written back out, so the normalized form is what fills
// {{current_version}} and Update::current_version.
Result<Updater> UpdaterBuilder::build() const {
  if (settings_.endpoints.empty()) return Error("Updater does not have any endpoints set.");
  auto current = parse_semantic_version(current_version_);
  if (!current) return std::move(current).error();
  Updater updater;
  updater.settings_ = settings_;
  updater.platform_ = platform_;
  updater.transport_ = transport_;
  updater.current_ = std::move(current).value();
  updater.current_text_ = updater.current_.to_string();
  updater.before_exit_ = before_exit_;
  updater.cancelled_ = cancelled_;
  return updater;
}

Result<std::optional<Update>> Updater::check() const {
  std::vector<HttpHeader> headers;
  if (!find_header(headers, "Accept")) headers.push_back({"Accept", "application/json"});
  std::optional<Error> last_error;
  std::optional<ReleaseDocument> release;
  bool release_over_https = false;
  // Endpoints are tried in order. A failed transfer or an invalid document records its error and
  // moves on, and a non-2xx status moves on without recording one. A 204, or a body that is not
  // JSON, ends the check at once. The first valid document stops the loop and clears any error.
  for (const std::string& endpoint : settings_.endpoints) {
    const std::string filled = fill_endpoint_placeholders(endpoint, current_text_, platform_);
    auto url = Url::parse(filled);
    // An endpoint that does not parse once filled ends the check instead of trying the next one.
    if (!url) return Error("invalid URL: " + filled);
    auto response = http_get(url->href(), headers, release_document_options(transport_, *url, cancelled_));
    if (!response) {
      last_error = std::move(response).error();
      continue;
    }
    if (response->status < 200 || response->status > 299) continue;
    if (response->status == 204) return std::optional<Update>();
    ReleaseRead read = read_release_document(response->body);
    if (!read.is_json) return Error("error decoding response body");
    if (!read.document) {
      last_error = std::move(read.document).error();
      continue;
    }
    release = std::move(read.document).value();
    // The response's URL after redirects decides whether the package must later come over https.
    release_over_https = response->url.starts_with("https:");
    last_error.reset();
    break;
  }
  // With no valid document, the latest recorded error is returned. If every endpoint only answered
  // non-2xx, none was recorded and the generic text applies.
  if (last_error) return *last_error;
  if (!release) return Error("Could not fetch a valid release JSON from the remote");

  const std::vector<std::string> keys = platform_keys(platform_);
  // The platform entry is looked up before the versions are compared, so a document without this
  // platform is an error even when it is not newer.
  auto entry = find_release_entry(*release, keys);
  if (!entry) return std::move(entry).error();
  // Only a strictly greater release is an update; an equal or older one gives none.
  if (release_order(release->version, current_) != std::strong_ordering::greater) {
    return std::optional<Update>();
  }
  Update update;
  update.current_version = current_text_;
  update.version = release->version.to_string();
  update.notes = release->notes;
  update.pub_date = release->pub_date;
  update.target = entry->key.empty() ? keys.back() : entry->key;
  update.download_url = entry->url;
  update.release_over_https = release_over_https;
  update.signature = entry->signature;
  update.raw_json = std::move(release->raw);
  update.settings = settings_;
  update.platform = platform_;
  update.transport = transport_;
  update.on_before_exit = before_exit_;
  return std::optional<Update>(std::move(update));
}

// With no end_process given, the installer's start ends the process through end_process_now.
UpdaterPlugin::UpdaterPlugin(UpdaterTarget platform, UpdaterTransport transport, EndProcess end_process)
    : platform_(std::move(platform)),
      transport_(std::move(transport)),
      end_process_(end_process ? std::move(end_process) : EndProcess(end_process_now)) {}

// The result of the folder clean-up is ignored, so a failure there does not stop the application
// from starting. A null configuration keeps the defaults. An endpoints member of the wrong type is
// an error, while pubkey, installMode or the insecure flag of the wrong type are silently skipped.
Status UpdaterPlugin::initialize(App& app, const nlohmann::json& config) {
  app_ = app;
  // The folders of installs killed before their installer started, and of installers that have ended.
  (void)remove_abandoned_installer_folders(installer_temp_folder());
  if (config.is_null()) return {};
  if (!config.is_object()) return Error("The updater settings must be an object");
  if (auto it = config.find("endpoints"); it != config.end()) {
    if (!it->is_array()) return Error("The updater settings' endpoints must be a list of texts");
    for (const auto& e : *it) {
      if (!e.is_string()) return Error("The updater settings' endpoints must be a list of texts");
      settings_.endpoints.push_back(e.get<std::string>());
    }
  }
  if (auto it = config.find("pubkey"); it != config.end() && it->is_string())
    settings_.pubkey = it->get<std::string>();
  if (auto it = config.find("windows"); it != config.end() && it->is_object()) {
    if (auto mode = it->find("installMode"); mode != it->end() && mode->is_string()) {
      settings_.install_mode = mode->get<std::string>();
    }
  }
  if (auto it = config.find("dangerousInsecureTransportProtocol"); it != config.end() && it->is_boolean()) {
    settings_.dangerous_insecure_transport = it->get<bool>();
  }
  return {};
}

void UpdaterPlugin::on_run_event(App&, RunEvent& event) {
  // The loop has ended and the runtime still runs: the update threads end (their transfers cancelled)
  // while the tasks that await them can still be resumed.
  if (event.kind == RunEventKind::Exit) workers_.finish();
}

UpdaterBuilder UpdaterPlugin::builder() const {
  UpdaterBuilder builder;
  builder.settings_ = settings_;
  builder.platform_ = platform_;
  builder.transport_ = transport_;
  builder.current_version_ = app_ ? app_.core().context().version : std::string();
  builder.cancelled_ = workers_.cancelled();
  return builder;
}

// The Accept header is added only when the update's own headers lack one. The signature is checked
// over the whole body, so an unverified package is never returned.
Result<std::string> UpdaterPlugin::download(const Update& update) const {
  std::vector<HttpHeader> headers = update.headers;
  if (!find_header(headers, "Accept")) headers.push_back({"Accept", "application/octet-stream"});
  auto response =
      http_get(update.download_url, std::move(headers), package_options(update, workers_.cancelled()));
  if (!response) return std::move(response).error();
  if (response->status < 200 || response->status > 299) {
    return Error("`Download request failed with status: " + describe_status(response->status) + "`");
  }
  std::string package = std::move(response->body);
  Status verified = minisign_verify(package, update.settings.pubkey, update.signature);
  if (!verified) return std::move(verified).error();
  return package;
}

// A zip is unpacked within max_package_bytes and the result is classified again, so only an ELF
// file or a script goes on.
Status UpdaterPlugin::install(const Update& update, std::string_view package) const {
  std::string unpacked;
  std::string_view installer = package;
  if (package_kind(package) == PackageKind::Zip) {
    auto extracted = extract_zip_installer(package, update.transport.max_package_bytes);
    if (!extracted) return std::move(extracted).error();
    unpacked = std::move(extracted).value();
    installer = unpacked;
  }
  switch (package_kind(installer)) {
    case PackageKind::Msi:
      return Error("MSI packages cannot be installed on this system");
    case PackageKind::WindowsExecutable:
      return Error("Windows executables cannot be run on this system");
    case PackageKind::Zip:
      return Error("the update archive holds another archive instead of an installer");
    case PackageKind::Unknown:
      return Error("the update package is not an installer this system can run");
    case PackageKind::Elf:
    case PackageKind::Script:
      break;
  }
  // The installer is written before the hook runs, so a failed write leaves the hook unrun and the
  // application as it was.
  ZVK_TRY_ASSIGN(const PrivateInstaller written, write_private_installer(installer));
  const std::filesystem::path& path = written.path;

  if (update.on_before_exit) update.on_before_exit();

  SpawnOptions options;
  // For example, quiet mode with application arguments "app --x" gives: installer /S /R /UPDATE
  // /ARGS --x. The application's argv[0] is never passed on.
  options.argv = {path.string()};
  for (std::string& s : installer_switches(update.settings.install_mode))
    options.argv.push_back(std::move(s));
  options.argv.push_back("/UPDATE");
  options.argv.push_back("/ARGS");
  if (app_) {
    const auto& args = app_.args();
    for (std::size_t i = 1; i < args.size(); ++i)
      options.argv.push_back(args[i]);
  }
  options.stdin_mode = options.stdout_mode = options.stderr_mode = Stdio::Null;
  // A new session with null standard streams lets the installer outlive this process without
  // holding its terminal or pipes.
  options.new_session = true;
  options.working_dir = path.parent_path();
  // The installer holds its folder's lock for its life, so that no start of a client removes it.
  options.passed_fds = {written.folder.get()};
  if (Status started = spawn_detached(options); !started) {
    // The hook has already run by this point; only the written installer is removed.
    remove_private_installer(written);
    return Error::caused("the installer could not be started", started.error());
  }
  // The process normally ends here, and the return below is reached only when end_process_ was
  // replaced by one that returns.
  end_process_(0);
  return {};
}

}  // namespace zvk::shell
