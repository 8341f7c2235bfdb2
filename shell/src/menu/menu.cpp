/*
 * Builds the native menu bar from one static table of five submenus, each label given in
 * simplified and traditional script. build_menu turns rows into platform items; install_app_menu
 * sets the menu on the app, refresh_app_menu reinstalls it with the current use_traditional value,
 * and handle_menu_event starts an update check when the own item's id comes back.
 */
#include "menu/menu.h"

#include <array>

#include "common/flags.h"
#include "updates/update_check.h"

namespace tovaren {
namespace {

using platform::MenuItem;
using platform::PredefinedKind;
using platform::Submenu;

// Both script forms of one label; pick returns the traditional form when asked, otherwise the
// simplified one.
struct Label {
  std::string_view simplified;
  std::string_view traditional;
  std::string_view pick(bool traditional_form) const { return traditional_form ? traditional : simplified; }
};

// One menu entry; kind matters only for Predefined rows, and label only for Predefined and Own
// rows.
struct ItemRow {
  enum class Type { Predefined, Separator, Own } type;
  PredefinedKind kind;
  Label label;
};

constexpr ItemRow predefined(PredefinedKind kind, Label label) { return {ItemRow::Type::Predefined, kind, label}; }
// Separators carry About as a filler kind, which make_item never reads for them.
constexpr ItemRow separator() { return {ItemRow::Type::Separator, PredefinedKind::About, {}}; }

struct SubmenuRow {
  Label title;
  bool window_menu;
  std::initializer_list<ItemRow> items;
};

MenuItem make_item(const ItemRow& row, bool traditional) {
  MenuItem item;
  switch (row.type) {
    case ItemRow::Type::Separator:
      item.type = MenuItem::Type::Separator;
      break;
    case ItemRow::Type::Predefined:
      item.type = MenuItem::Type::Predefined;
      item.kind = row.kind;
      item.label = row.label.pick(traditional);
      break;
    case ItemRow::Type::Own:
      item.type = MenuItem::Type::Own;
      // Every Own row gets the same check-updates id, whatever its label.
      item.id = kCheckUpdatesId;
      item.label = row.label.pick(traditional);
      item.enabled = true;
      break;
  }
  return item;
}

}  // namespace

platform::Menu build_menu(bool traditional) {
  using K = PredefinedKind;
  // Built on the first call only; both script forms live in it, so later calls only pick labels.
  static const std::array<SubmenuRow, 5> table{{
      {{"衡枢", "衡枢"},
       false,
       {predefined(K::About, {"关于衡枢", "關於衡樞"}), separator(),
        predefined(K::Services, {"服务", "服務"}), separator(),
        predefined(K::Hide, {"隐藏衡枢", "隱藏衡樞"}),
        predefined(K::HideOthers, {"隐藏其他", "隱藏其他"}),
        predefined(K::ShowAll, {"全部显示", "顯示全部"}), separator(),
        predefined(K::Quit, {"退出衡枢", "結束衡樞"})}},
      {{"编辑", "編輯"},
       false,
       {predefined(K::Undo, {"撤销", "還原"}), predefined(K::Redo, {"重做", "重做"}), separator(),
        predefined(K::Cut, {"剪切", "剪下"}), predefined(K::Copy, {"拷贝", "拷貝"}),
        predefined(K::Paste, {"粘贴", "貼上"}), predefined(K::SelectAll, {"全选", "全選"})}},
      {{"显示", "顯示方式"}, false, {predefined(K::Fullscreen, {"进入全屏幕", "進入全螢幕"})}},
      {{"窗口", "視窗"},
       true,
       {predefined(K::Minimize, {"最小化", "縮到最小"}), predefined(K::Maximize, {"缩放", "縮放"}),
        separator(), predefined(K::CloseWindow, {"关闭窗口", "關閉視窗"})}},
      {{"更新", "更新"},
       false,
       {{ItemRow::Type::Own, K::About, {"检查更新\u2026", "檢查更新\u22EF"}}}},
  }};

  platform::Menu menu;
  menu.submenus.reserve(table.size());
  for (const auto& row : table) {
    Submenu submenu;
    submenu.title = row.title.pick(traditional);
    submenu.enabled = true;
    // Only the row flagged window_menu gets the platform's window-submenu id; the others have
    // none.
    if (row.window_menu) submenu.id = std::string(platform::kWindowSubmenuId);
    for (const auto& item : row.items) submenu.items.push_back(make_item(item, traditional));
    menu.submenus.push_back(std::move(submenu));
  }
  return menu;
}

// Reads use_traditional at call time, so a reinstall follows a later change of script.
platform::Menu build_menu(const platform::AppHandle&) { return build_menu(use_traditional.load()); }

Status install_app_menu(const platform::AppHandle& app) { return app->set_menu(build_menu(app)); }

void handle_menu_event(const platform::AppHandle& app, std::string_view id,
                       const std::shared_ptr<const updates::UpdaterEnvironment>& updater) {
  // Any other id is ignored; true marks this check as asked for from the menu, while setup's first
  // check passes false.
  if (id == kCheckUpdatesId) start_update_check(app, true, updater);
}

void refresh_app_menu(const platform::AppHandle& app) {
  // The platform keeps the installed menu when it refuses a new one.
  (void)install_app_menu(app);
}

}  // namespace tovaren
