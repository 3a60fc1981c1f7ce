#pragma once
// A headless application with the settings state and an idle live coach runtime that reads no
// game, for the tests of the commands and launch-time tasks that reach the coach.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "live/runtime.hpp"
#include "log_capture.hpp"
#include "shell/headless/headless_app.hpp"
#include "state/app_state.hpp"
#include "temp_home.hpp"

namespace kv::test {

struct LiveAppFixture : ::testing::Test {
  TempHome home;
  LogCapture log;
  shell::HeadlessApp app{home.app_data(), 2};
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<live::LiveCoachRuntime> runtime = live::new_live_coach_runtime();

  void SetUp() override {
    runtime->memory_source = [] { return ams2::Ams2Pass{}; };  // no game running
    app.manage(state);
    app.manage(runtime);
  }
  void settings(std::string mode, bool ams2) {
    auto s = state->read_settings();
    s.coach_mode = std::move(mode);
    s.ams2_enabled = ams2;
    state->replace_settings(s);
  }
};

}  // namespace kv::test
