/*
 * Checks that after install_glib_log_bridge, g_log records pass the filter set by kv::log::install
 * and print to standard output, which the test points at a file meanwhile.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "shell/gtk/glib_log_bridge.hpp"
#include "support/log.hpp"
#include "temp_home.hpp"

// GLib records reach our filter with their domain as the target and our line format.
TEST(GlibLogBridge, RoutesRecordsThroughOurFilterByDomain) {
  kv::test::TempHome home;
  auto file = home.root() / "stdout.txt";
  // kv-test-domain passes at info and above, other targets at warn, so the debug line and
  // other-domain's message are dropped.
  kv::log::install(*kv::log::Filter::parse_strict("kv-test-domain=info,warn"), false);
  kv::shell::gtk::install_glib_log_bridge();

  // Flushing first keeps earlier output out of the file; the flushes before restoring put the
  // logged lines in it.
  std::fflush(stdout);
  int saved = dup(1);
  FILE* out = std::fopen(file.c_str(), "w");
  ASSERT_NE(out, nullptr);
  dup2(fileno(out), 1);
  g_log("kv-test-domain", G_LOG_LEVEL_MESSAGE, "routed %d", 1);
  g_log("kv-test-domain", G_LOG_LEVEL_DEBUG, "below the domain's level");
  g_log("other-domain", G_LOG_LEVEL_MESSAGE, "below the default level");
  g_log("other-domain", G_LOG_LEVEL_WARNING, "a warning passes");
  kv::log::flush();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::fclose(out);

  std::string text = kv::test::read_file(file);
  EXPECT_NE(text.find(" INFO kv-test-domain: routed 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" WARN other-domain: a warning passes\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("below"), std::string::npos) << text;
}
