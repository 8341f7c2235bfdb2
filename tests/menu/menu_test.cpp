/*
 * Checks build_menu against a table in both simplified and traditional labels. It also checks how
 * the menu follows the use_traditional flag, that refresh_app_menu survives a refused install, and
 * that handle_menu_event starts an update check only for the own item's exact identifier. The
 * table's row order is the expected order of submenus and items.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/flags.h"
#include "menu/menu.h"
#include "support/fake_app.h"

namespace tovaren {
namespace {

using platform::MenuItem;
using platform::PredefinedKind;

// One expected item. Separators carry K::About and empty labels as filler, since the kind is
// compared only for Predefined rows.
struct Expected {
  MenuItem::Type type;
  PredefinedKind kind;
  const char* simplified;
  const char* traditional;
};

// One-letter aliases keep the table rows short.
constexpr auto P = MenuItem::Type::Predefined;
constexpr auto S = MenuItem::Type::Separator;
constexpr auto O = MenuItem::Type::Own;
using K = PredefinedKind;

struct ExpectedSubmenu {
  const char* simplified;
  const char* traditional;
  // Marks the one submenu that must carry platform::kWindowSubmenuId; every other submenu must
  // have no id.
  bool window_menu;
  std::vector<Expected> items;
};

// Built once on first call and shared by every test in this file.
const std::vector<ExpectedSubmenu>& table() {
  static const std::vector<ExpectedSubmenu> t{
      {"衡枢", "衡枢", false,
       {{P, K::About, "关于衡枢", "關於衡樞"}, {S, K::About, "", ""}, {P, K::Services, "服务", "服務"},
        {S, K::About, "", ""}, {P, K::Hide, "隐藏衡枢", "隱藏衡樞"}, {P, K::HideOthers, "隐藏其他", "隱藏其他"},
        {P, K::ShowAll, "全部显示", "顯示全部"}, {S, K::About, "", ""}, {P, K::Quit, "退出衡枢", "結束衡樞"}}},
      {"编辑", "編輯", false,
       {{P, K::Undo, "撤销", "還原"}, {P, K::Redo, "重做", "重做"}, {S, K::About, "", ""},
        {P, K::Cut, "剪切", "剪下"}, {P, K::Copy, "拷贝", "拷貝"}, {P, K::Paste, "粘贴", "貼上"},
        {P, K::SelectAll, "全选", "全選"}}},
      {"显示", "顯示方式", false, {{P, K::Fullscreen, "进入全屏幕", "進入全螢幕"}}},
      {"窗口", "視窗", true,
       {{P, K::Minimize, "最小化", "縮到最小"}, {P, K::Maximize, "缩放", "縮放"}, {S, K::About, "", ""},
        {P, K::CloseWindow, "关闭窗口", "關閉視窗"}}},
      {"更新", "更新", false, {{O, K::About, "检查更新…", "檢查更新⋯"}}},
  };
  return t;
}

TEST(BuildMenu, BothLanguagesLabelByLabel) {
  for (bool traditional : {false, true}) {
    SCOPED_TRACE(traditional ? "traditional" : "simplified");
    auto menu = build_menu(traditional);
    ASSERT_EQ(menu.submenus.size(), table().size());
    for (std::size_t s = 0; s < table().size(); ++s) {
      const auto& want = table()[s];
      const auto& got = menu.submenus[s];
      EXPECT_EQ(got.title, traditional ? want.traditional : want.simplified);
      EXPECT_TRUE(got.enabled);
      // The presence of an id must match window_menu in both directions.
      EXPECT_EQ(got.id.has_value(), want.window_menu);
      if (want.window_menu) {
        EXPECT_EQ(*got.id, platform::kWindowSubmenuId);
      }
      ASSERT_EQ(got.items.size(), want.items.size()) << got.title;
      for (std::size_t i = 0; i < want.items.size(); ++i) {
        const auto& w = want.items[i];
        const auto& g = got.items[i];
        EXPECT_EQ(g.type, w.type) << got.title << " #" << i;
        EXPECT_EQ(g.label, traditional ? w.traditional : w.simplified);
        // No item in either language has a shortcut.
        EXPECT_FALSE(g.shortcut.has_value());
        if (w.type == P) {
          EXPECT_EQ(g.kind, w.kind);
        }
        // The own item's id is the string that handle_menu_event must match exactly.
        if (w.type == O) {
          EXPECT_EQ(g.id, "tovaren-check-updates");
          EXPECT_TRUE(g.enabled);
        }
      }
    }
  }
}

// The own item is the first item of the last submenu. Its label is four CJK characters of 3 UTF-8
// bytes each, which makes 12, plus a 3-byte ellipsis, for 15 bytes in both languages.
TEST(BuildMenu, OwnItemEllipsesDifferAndAreFifteenBytes) {
  auto simplified = build_menu(false).submenus.back().items.front().label;
  auto traditional = build_menu(true).submenus.back().items.front().label;
  EXPECT_EQ(simplified.size(), 15u);
  EXPECT_EQ(traditional.size(), 15u);
  EXPECT_TRUE(simplified.ends_with("\xE2\x80\xA6"));  // U+2026
  EXPECT_TRUE(traditional.ends_with("\xE2\x8B\xAF"));  // U+22EF
}

// build_menu(app) reads use_traditional itself; submenu 2 is chosen because its title differs
// between the two languages.
TEST(BuildMenu, FollowsTheLanguageFlag) {
  auto app = std::make_shared<testing::FakeApp>();
  use_traditional.store(true);
  EXPECT_EQ(build_menu(app).submenus[2].title, "顯示方式");
  // Storing false last leaves the flag simplified for the tests that follow.
  use_traditional.store(false);
  EXPECT_EQ(build_menu(app).submenus[2].title, "显示");
}

TEST(RefreshAppMenu, InstallsAndKeepsGoingWhenRefused) {
  auto app = std::make_shared<testing::FakeApp>();
  use_traditional.store(true);
  refresh_app_menu(app);
  ASSERT_EQ(app->menus.size(), 1u);
  // Submenu 3, item 0 is the minimize item, so this shows the traditional labels were used.
  EXPECT_EQ(app->menus[0].submenus[3].items[0].label, "縮到最小");
  app->fail_menu = true;
  // The refused install leaves the earlier single menu in place.
  refresh_app_menu(app);  // refused: nothing thrown, nothing installed
  EXPECT_EQ(app->menus.size(), 1u);
  use_traditional.store(false);
}

TEST(HandleMenuEvent, OnlyTheExactIdentifierStartsACheck) {
  auto app = std::make_shared<testing::FakeApp>();
  // Near misses: one id longer, one shorter, one empty, and one unrelated. None of them may set
  // update_check_running.
  for (const char* id : {"tovaren-check-updates-now", "tovaren-check-update", "", "quit"}) {
    handle_menu_event(app, id, std::make_shared<const updates::UpdaterEnvironment>());
    EXPECT_FALSE(update_check_running.load()) << id;
  }
}

}  // namespace
}  // namespace tovaren
