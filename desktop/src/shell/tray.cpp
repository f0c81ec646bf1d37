/*
 * Menus are built only after their item ids are checked, locally and by the backend, and each item
 * holds its checked and enabled flags, read atomically, until a replacement menu marks it gone.
 * Tray icons send set_menu, set_tooltip and the host query through run_on_main, so these backend
 * calls happen on the main thread, while the current menu sits under a mutex for readers on any
 * thread. create_tray_icon refuses a duplicate id, then makes the backend tray and registers the
 * icon with the app core.
 */
#include "shell/tray.h"

#include <set>

#include "shell/app_core.h"
#include "shell/backend.h"

namespace zvk::shell {

MenuItem::MenuItem(std::string id, std::string label, bool enabled, std::optional<bool> checked)
    : id_(std::move(id)),
      label_(std::move(label)),
      check_item_(checked.has_value()),
      checked_(checked.value_or(false)),
      enabled_(enabled) {}

Result<bool> MenuItem::is_checked() const {
  // The gone check comes first: an item of a replaced menu answers with errors instead of its
  // stale state.
  if (gone_) return Error("The menu item `" + id_ + "` is gone");
  if (!check_item_) return Error("The menu item `" + id_ + "` is not a check item");
  return checked_.load();
}

Result<bool> MenuItem::is_enabled() const {
  if (gone_) return Error("The menu item `" + id_ + "` is gone");
  return enabled_.load();
}

Result<Menu> Menu::build(App app, std::vector<MenuItemAttributes> items) {
  std::set<std::string> seen;
  for (const auto& item : items) {
    if (item.id.empty()) return Error("A menu item needs an id");
    // insert reports false on a repeat, so an id used twice fails before the backend is asked.
    if (!seen.insert(item.id).second) return Error("The menu item id `" + item.id + "` is used twice");
  }
  ZVK_TRY(app.core().backend().check_menu(items));
  Menu menu;
  for (auto& item : items) {
    menu.items_.push_back(
        std::make_shared<MenuItem>(std::move(item.id), std::move(item.label), item.enabled, item.checked));
  }
  return menu;
}

std::shared_ptr<MenuItem> Menu::item(std::string_view id) const {
  for (const auto& i : items_) {
    if (i->id() == id) return i;
  }
  return nullptr;
}

TrayIcon::TrayIcon(App app, TrayAttributes attributes, std::shared_ptr<TrayBackend> backend)
    : app_(std::move(app)),
      id_(std::move(attributes.id)),
      on_icon_event_(std::move(attributes.on_icon_event)),
      on_menu_event_(std::move(attributes.on_menu_event)),
      menu_(std::move(attributes.menu)),
      backend_(std::move(backend)) {}

Status TrayIcon::set_menu(Menu menu) {
  // The backend takes the new menu first; when it fails, menu_ and the old items stay as they
  // were.
  return app_.runtime().run_on_main([this, menu = std::move(menu)]() mutable -> Status {
    ZVK_TRY(backend_->set_menu(menu));
    std::optional<Menu> old;
    {
      std::lock_guard lock(mutex_);
      old = std::move(menu_);
      menu_ = std::move(menu);
    }
    // The old items are marked gone outside the lock, so anyone still holding their shared
    // pointers gets errors from then on.
    if (old) {
      for (const auto& item : old->items())
        item->mark_gone();
    }
    return {};
  });
}

Status TrayIcon::set_tooltip(std::optional<std::string> tooltip) {
  return app_.runtime().run_on_main(
      [this, tooltip = std::move(tooltip)]() -> Status { return backend_->set_tooltip(tooltip); });
}

bool TrayIcon::host_available() const {
  // A timeout or a stopped main thread counts as no host.
  return app_.runtime()
      .run_on_main([backend = backend_]() { return backend->host_available(); })
      .value_or(false);
}

std::optional<Menu> TrayIcon::menu() const {
  std::lock_guard lock(mutex_);
  // The copy shares its items with menu_, since the menu holds them by shared pointer.
  return menu_;
}

void TrayIcon::dispatch_icon_event(const TrayIconEvent& event) {
  if (on_icon_event_) on_icon_event_(app_, event);
}

void TrayIcon::dispatch_menu_event(const std::string& item_id) {
  if (on_menu_event_) on_menu_event_(app_, item_id);
}

Result<std::shared_ptr<TrayIcon>> create_tray_icon(App app, TrayAttributes attributes) {
  return app.runtime().run_on_main(
      [app, attributes = std::move(attributes)]() mutable -> Result<std::shared_ptr<TrayIcon>> {
        if (app.tray_by_id(attributes.id))
          return Error("A tray icon with the id `" + attributes.id + "` exists already");
        ZVK_TRY_ASSIGN(auto backend, app.core().backend().create_tray(attributes.id, attributes.icon,
                                                                      attributes.tooltip, attributes.menu));
        auto tray = std::make_shared<TrayIcon>(app, std::move(attributes), std::move(backend));
        ZVK_TRY(app.core().add_tray(tray));
        return tray;
      });
}

}  // namespace zvk::shell
