#pragma once

// Tray icons and their menus. A menu is built from plain descriptions of its items (MenuItemAttributes)
// that the backend turns into a real menu; each item's live checked and enabled state is kept in a
// MenuItem the shell shares with the backend, so reading it never waits on the main thread. Tray operations
// may be called from any thread (they run on the main thread as the window operations do).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/rgba_image.h"
#include "support/result.h"

namespace zvk::shell {

class TrayBackend;

// The live state of one menu item. Updated by the backend on the main thread when the user toggles a
// check item, and by the shell when code sets it; read from any thread.
class MenuItem {
 public:
  MenuItem(std::string id, std::string label, bool enabled, std::optional<bool> checked);
  const std::string& id() const { return id_; }
  const std::string& label() const { return label_; }
  bool is_check_item() const { return check_item_; }
  Result<bool> is_checked() const;  // an error once the item's menu is gone, or when not a check item
  Result<bool> is_enabled() const;  // an error once the item's menu is gone

  // Backend side.
  void set_checked_state(bool checked) { checked_ = checked; }
  void set_enabled_state(bool enabled) { enabled_ = enabled; }
  void mark_gone() { gone_ = true; }

 private:
  std::string id_;
  std::string label_;
  bool check_item_;
  std::atomic<bool> checked_;
  std::atomic<bool> enabled_;
  std::atomic<bool> gone_{false};
};

// What a menu item is made with.
struct MenuItemAttributes {
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<bool> checked;  // set: a check item
};

// A menu: its items in order. Build one with Menu::build and give it to a tray icon.
class Menu {
 public:
  // Fails on an empty or duplicate id (the shell's error), or when the backend refuses to make one.
  static Result<Menu> build(App app, std::vector<MenuItemAttributes> items);
  const std::vector<std::shared_ptr<MenuItem>>& items() const { return items_; }
  std::shared_ptr<MenuItem> item(std::string_view id) const;

 private:
  std::vector<std::shared_ptr<MenuItem>> items_;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };
struct TrayIconEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave } kind = Kind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
};

struct TrayAttributes {
  std::string id;
  RgbaImage icon;
  std::optional<std::string> tooltip;
  std::optional<Menu> menu;
  // Main thread. The menu handler gets the chosen item's id.
  std::function<void(App, const TrayIconEvent&)> on_icon_event;
  std::function<void(App, const std::string& item_id)> on_menu_event;
};

class TrayIcon {
 public:
  TrayIcon(App app, TrayAttributes attributes, std::shared_ptr<TrayBackend> backend);
  const std::string& id() const { return id_; }
  Status set_menu(Menu menu);                              // the old menu's items are marked gone
  Status set_tooltip(std::optional<std::string> tooltip);  // none removes it
  // Whether a tray host shows the icon now; false when the main thread did not answer in time.
  bool host_available() const;

  // Shell internals (main thread).
  void dispatch_icon_event(const TrayIconEvent& event);
  void dispatch_menu_event(const std::string& item_id);
  std::optional<Menu> menu() const;

 private:
  App app_;
  std::string id_;
  std::function<void(App, const TrayIconEvent&)> on_icon_event_;
  std::function<void(App, const std::string&)> on_menu_event_;
  mutable std::mutex mutex_;
  std::optional<Menu> menu_;
  std::shared_ptr<TrayBackend> backend_;
};

// Creates the tray icon and registers it with the application by its id; an id in use is an error.
Result<std::shared_ptr<TrayIcon>> create_tray_icon(App app, TrayAttributes attributes);

}  // namespace zvk::shell
