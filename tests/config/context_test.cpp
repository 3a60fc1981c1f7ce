/*
 * Builds the application context from the embedded asset bundle and checks what it is assembled
 * from: identity and package fields, security defaults, the grant table, module scopes and asset
 * data, the single main window's options, and the decoded default window icon. Each test calls
 * build_context on its own. The grant table, scopes and asset storage are compared by address, so
 * the context must refer to the shared objects and not to copies of them.
 */
#include "config/context.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kv::config {
namespace {

TEST(Context, IdentityAndPackageInformation) {
  const AppContext c = build_context(embedded_assets());
  EXPECT_EQ(c.product_name, "Kerbvane Desktop");
  EXPECT_EQ(c.version, "0.1.17");
  EXPECT_EQ(c.identifier, "io.orvanta.client");
  EXPECT_EQ(c.package_info.name, "Kerbvane Desktop");
  EXPECT_EQ(c.package_info.version.to_string(), "0.1.17");
  EXPECT_EQ(c.package_info.authors, "Tessaline Racing Academy");
  EXPECT_EQ(c.package_info.description, "Kerbvane Desktop - Telemetry Sync");
  EXPECT_EQ(c.package_info.package_name, "orvanta-client");
  EXPECT_FALSE(c.security.content_security_policy.has_value());
  EXPECT_FALSE(c.security.global_shell_object);
  // Pointer equality: the context points at the one grant table and scope set returned by these
  // functions, rather than holding its own.
  EXPECT_EQ(c.grants, &grant_table());
  EXPECT_EQ(c.scopes, &module_scopes());
  // Comparing data() pointers proves the entries and script hashes live in the same storage as
  // embedded_assets(), so nothing was copied.
  EXPECT_EQ(c.assets.table.entries().data(), embedded_assets().table.entries().data());
  EXPECT_EQ(c.assets.script_hashes.data(), embedded_assets().script_hashes.data());
}

TEST(Context, OneWindowMainWithoutFrame) {
  const AppContext c = build_context(embedded_assets());
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowConfig& w = c.main_window();
  const shell::WindowOptions& o = w.options;
  EXPECT_EQ(o.label, "main");
  EXPECT_EQ(o.url, "index.html");
  EXPECT_EQ(o.title, "Kerbvane Desktop");
  // Width and height are compared as one pair so that a failure prints both values.
  EXPECT_EQ(std::make_pair(o.width, o.height), std::make_pair(520, 720));
  EXPECT_EQ(o.min_width, 480);
  EXPECT_EQ(o.min_height, 680);
  EXPECT_FALSE(o.x.has_value());
  EXPECT_FALSE(o.y.has_value());
  EXPECT_TRUE(o.center);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.transparent);
  EXPECT_TRUE(o.shadow);
  EXPECT_FALSE(o.always_on_top);
  EXPECT_FALSE(o.skip_taskbar);
  EXPECT_TRUE(o.resizable && o.visible && o.focus);
  // The window-level flags are grouped by their expected value, so one failing flag fails the
  // whole group and the message does not say which one it was.
  EXPECT_TRUE(w.create_at_start && w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.maximized || w.fullscreen || w.zoom_hotkeys || w.incognito || w.secure_local_origin);
  EXPECT_TRUE(w.drag_drop && w.autofill);
}

TEST(Context, DefaultWindowIconIsAnOpaqueNavyAndOrangeMark) {
  const WindowIcon icon = build_context(embedded_assets()).default_window_icon;
  ASSERT_EQ(icon.width, 32);
  ASSERT_EQ(icon.height, 32);
  // 32 by 32 pixels at four bytes each gives 4096 bytes, read below as red, green, blue, alpha.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  std::set<std::uint32_t> colours;
  for (size_t i = 0; i < icon.rgba.size(); i += 4) {
    ASSERT_EQ(icon.rgba[i + 3], 0xff) << "pixel " << i / 4;
    // Packs red, green and blue into one 0xRRGGBB value, so the set gathers the distinct colours
    // once every alpha has been checked as fully opaque.
    colours.insert(icon.rgba[i] << 16 | icon.rgba[i + 1] << 8 | icon.rgba[i + 2]);
  }
  EXPECT_TRUE(colours.count(0x0a0e1a));  // the ground, in the top-left corner
  // The first pixel must be the ground colour itself, not merely a colour present somewhere in the
  // icon.
  EXPECT_EQ(icon.rgba[0] << 16 | icon.rgba[1] << 8 | icon.rgba[2], 0x0a0e1au);
  EXPECT_TRUE(colours.count(0xf97316));  // the mark
}

}  // namespace
}  // namespace kv::config
