#include "shell/plugins/window_state_plugin.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "shell/runtime.h"
#include "support/files.h"
#include "support/json_reader.h"
#include "support/json_writer.h"

namespace zvk::shell {

namespace {

// The members of a window's entry, each of the type it must have; nothing else of the file is kept.
constexpr const char* kNumberMembers[] = {"x", "y", "width", "height"};
constexpr const char* kFlagMembers[] = {"maximized", "visible", "decorations", "fullscreen"};

// The file as the plug-in knows it: read strictly (with the reader's depth limit), each window's entry
// cut down to the known members of the right types. A file that does not read, or is no object, is
// as good as none.
nlohmann::json read_state_file(const std::optional<std::filesystem::path>& path) {
  nlohmann::json known = nlohmann::json::object();
  if (!path) return known;
  // A FIFO or device planted there is refused at once (read_file), so the file is as good as none.
  auto text = read_file_if_exists(*path, kMaxWindowStateFileBytes);
  if (!text || !*text) return known;
  auto doc = read_json(**text);
  if (!doc || !doc->is_object()) return known;
  for (const auto& [label, entry] : doc->items()) {
    if (!entry.is_object()) continue;
    nlohmann::json kept = nlohmann::json::object();
    for (const char* key : kNumberMembers) {
      auto it = entry.find(key);
      if (it != entry.end() && it->is_number() && std::isfinite(it->get<double>())) kept[key] = *it;
    }
    for (const char* key : kFlagMembers) {
      auto it = entry.find(key);
      if (it != entry.end() && it->is_boolean()) kept[key] = *it;
    }
    known[label] = std::move(kept);
  }
  return known;
}

// What a window system takes: sizes of 1 to kMaxWindowExtent, positions within +-kMaxWindowExtent.
double clamped(double value, double low, double high) {
  return std::isfinite(value) ? std::clamp(value, low, high) : low;
}

nlohmann::json encode_geometry(const WindowGeometry& g) {
  nlohmann::json j = {{"width", g.size.width}, {"height", g.size.height},      {"maximized", g.maximized},
                      {"visible", g.visible},  {"decorations", g.decorations}, {"fullscreen", g.fullscreen}};
  if (g.position) {
    j["x"] = g.position->x;
    j["y"] = g.position->y;
  }
  return j;
}

std::optional<WindowGeometry> decode_geometry(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  WindowGeometry g;
  const double extent = static_cast<double>(kMaxWindowExtent);
  auto number = [&](const char* key, double low, double fallback) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return fallback;
    return clamped(it->get<double>(), low, extent);
  };
  auto flag = [&](const char* key, bool& field) {
    auto it = j.find(key);
    if (it != j.end() && it->is_boolean()) field = it->get<bool>();
  };
  // A position is both coordinates; without them none is applied.
  if (j.contains("x") && j["x"].is_number() && j.contains("y") && j["y"].is_number()) {
    g.position =
        Position{static_cast<int>(number("x", -extent, 0)), static_cast<int>(number("y", -extent, 0))};
  }
  // No size saved stays none (0): the window keeps its own.
  g.size.width = std::floor(number("width", 1, 0));
  g.size.height = std::floor(number("height", 1, 0));
  flag("maximized", g.maximized);
  flag("visible", g.visible);
  flag("decorations", g.decorations);
  flag("fullscreen", g.fullscreen);
  return g;
}

}  // namespace

WindowStatePlugin::WindowStatePlugin(StateFlags flags, std::vector<std::string> skip_initial_restore,
                                     std::string file_name)
    : flags_(flags), skip_(std::move(skip_initial_restore)), file_name_(std::move(file_name)) {}

Status WindowStatePlugin::initialize(App& app, const nlohmann::json&) {
  app_ = app;
  // Saves cut short by a kill leave their temporary files; no save of this process has begun yet.
  if (auto path = file_path()) {
    OwnTemporaries own;
    own.is_own_file = [file = file_name_](std::string_view name) { return name == file; };
    (void)remove_abandoned_temporaries(path->parent_path(), own);
  }
  return {};
}

std::optional<std::filesystem::path> WindowStatePlugin::file_path() const {
  // A relative path would be the current folder's: with no configuration folder there is no file.
  const std::filesystem::path& folder = app_.paths().app_config_dir;
  if (folder.empty() || !folder.is_absolute()) return std::nullopt;
  return folder / file_name_;
}

void WindowStatePlugin::on_window_created(Window& window) {
  window.on_window_event([this](Window& w, WindowEvent& event) {
    switch (event.kind) {
      case WindowEventKind::CloseRequested:
        remember(w);
        break;
      case WindowEventKind::Moved:
      case WindowEventKind::Resized:
      case WindowEventKind::StateChanged:
        remember(w);
        schedule_save();
        break;
      default:
        break;
    }
  });
  for (const auto& s : skip_) {
    if (s == window.label()) return;
  }
  (void)restore_state(window, flags_);
}

void WindowStatePlugin::on_run_event(App&, RunEvent& event) {
  if (event.kind == RunEventKind::ExitRequested) {
    {
      std::lock_guard lock(mutex_);
      ++save_generation_;
      save_armed_ = false;
    }
    (void)save_window_state();
  } else if (event.kind == RunEventKind::Exit) {
    // What runs after the plug-ins at the exit (the client's pending-maximize rewrite) has the last word.
    std::lock_guard lock(mutex_);
    ++save_generation_;
    save_armed_ = false;
    ended_ = true;
  }
}

void WindowStatePlugin::remember(Window& window) {
  auto g = window.geometry();
  if (!g || !g->visible) return;
  std::lock_guard lock(mutex_);
  last_seen_[window.label()] = *g;
}

void WindowStatePlugin::schedule_save() {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  save_due_ = app_.runtime().now() + kWindowStateSaveDelay;
  if (save_armed_) return;
  save_armed_ = true;
  arm_save_timer(kWindowStateSaveDelay);
}

void WindowStatePlugin::arm_save_timer(std::chrono::steady_clock::duration delay) {
  App app = app_;
  std::uint64_t generation = save_generation_;
  // Found again through the application when the timer fires: the plug-ins may be gone by then.
  app.runtime().post_to_main_after(delay, [app, generation]() {
    if (auto* plugin = app.plugin<WindowStatePlugin>()) plugin->save_when_due(generation);
  });
}

void WindowStatePlugin::save_when_due(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (ended_ || generation != save_generation_ || !save_armed_) return;
    auto now = app_.runtime().now();
    if (now < save_due_) {
      arm_save_timer(save_due_ - now);
      return;
    }
    save_armed_ = false;
  }
  (void)save_window_state();
}

Status WindowStatePlugin::restore_state(Window& window, StateFlags flags) {
  if (!file_path()) return {};
  nlohmann::json doc;
  {
    std::lock_guard lock(mutex_);
    doc = read_state_file(file_path());
  }
  auto entry = doc.find(window.label());
  if (entry == doc.end()) return {};
  auto geometry = decode_geometry(*entry);
  if (!geometry) return {};
  return window.set_geometry(*geometry, flags.size, flags.position, flags.maximized, flags.decorations,
                             flags.fullscreen, flags.visible);
}

bool WindowStatePlugin::saved_maximized(std::string_view label) {
  std::lock_guard lock(mutex_);
  const nlohmann::json doc = read_state_file(file_path());
  auto entry = doc.find(label);
  if (entry == doc.end()) return false;
  auto maximized = entry->find("maximized");
  return maximized != entry->end() && maximized->get<bool>();
}

void WindowStatePlugin::save_maximized(std::string_view label) {
  auto path = file_path();
  if (!path) return;
  std::lock_guard lock(mutex_);
  auto text = read_file(*path, kMaxWindowStateFileBytes);
  if (!text) return;
  auto doc = read_json(*text);
  if (!doc || !doc->is_object()) return;
  auto entry = doc->find(label);
  if (entry == doc->end() || !entry->is_object()) return;
  (*entry)["maximized"] = true;
  auto written = write_json_pretty(*doc);
  if (written) (void)replace_file_atomically(*path, *written);
}

Status WindowStatePlugin::save_window_state() {
  if (!file_path()) return Error("The application configuration folder is unavailable");
  std::vector<std::pair<std::string, WindowGeometry>> read;
  for (const auto& w : app_.windows()) {
    if (auto g = w->geometry()) read.emplace_back(w->label(), *g);
  }
  std::lock_guard lock(mutex_);
  std::map<std::string, WindowGeometry> current;
  for (const auto& [label, g] : read) {
    if (g.visible) {
      last_seen_[label] = g;
      current[label] = g;
      if (!g.maximized && !g.fullscreen) normal_bounds_[label] = g;
      continue;
    }
    // GTK reports, for a hidden window, the position it was first placed at rather than where it was.
    auto seen = last_seen_.find(label);
    if (seen == last_seen_.end()) continue;
    WindowGeometry kept = seen->second;
    kept.visible = false;
    current[label] = kept;
  }
  for (const auto& [label, g] : last_seen_)
    current.try_emplace(label, g);
  nlohmann::json doc = read_state_file(file_path());
  for (const auto& [label, g] : current) {
    nlohmann::json saved =
        doc.contains(label) && doc[label].is_object() ? doc[label] : nlohmann::json::object();
    // A maximized or full-screen window has the screen's bounds. It keeps the size and position it had
    // before, so that leaving the maximize after a restart gives the user's own window back: the last
    // ones seen, else those already in the file.
    WindowGeometry bounds = g;
    bool write_bounds = true;
    if (g.maximized || g.fullscreen) {
      if (auto normal = normal_bounds_.find(label); normal != normal_bounds_.end()) {
        bounds.position = normal->second.position;
        bounds.size = normal->second.size;
      } else {
        write_bounds = !saved.contains("width");
      }
    }
    nlohmann::json fresh = encode_geometry(bounds);
    auto keep = [&](bool on, std::initializer_list<const char*> keys) {
      for (const char* k : keys) {
        if (on) saved[k] = fresh[k];
      }
    };
    keep(flags_.position && write_bounds && bounds.position.has_value(), {"x", "y"});
    keep(flags_.size && write_bounds, {"width", "height"});
    keep(flags_.maximized, {"maximized"});
    keep(flags_.visible, {"visible"});
    keep(flags_.decorations, {"decorations"});
    keep(flags_.fullscreen, {"fullscreen"});
    doc[label] = std::move(saved);
  }
  auto path = file_path();
  if (!path) return Error("The application configuration folder is unavailable");
  return replace_file_atomically(*path, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace zvk::shell
