#pragma once
// A fake service on 127.0.0.1 and a headless application whose shared HTTP clients talk to it.
#include <gtest/gtest.h>

#include <memory>

#include "fake_service.hpp"
#include "runtime/runtime.hpp"
#include "shell/headless/headless_app.hpp"
#include "temp_home.hpp"

namespace kv::test {

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { app = std::make_unique<shell::HeadlessApp>(home.app_data(), 2); }
  // The application (and with it the HTTP thread and its connections) goes before the service.
  void TearDown() override { app.reset(); }

  // Runs the task on the application's runtime and waits for it. (co_spawn's future needs a
  // default-constructible value, which Result is not, hence the optional.)
  template <class T>
  T run(rt::Task<T> task) {
    return *rt::block_on(app->runtime(), optional_of(std::move(task)));
  }
  template <class T>
  static rt::Task<std::optional<T>> optional_of(rt::Task<T> task) {
    co_return co_await std::move(task);
  }
  std::string base() const { return svc.base_url(); }

  FakeService svc;
  TempHome home;
  std::unique_ptr<shell::HeadlessApp> app;
};

// A base URL where nothing listens.
inline constexpr const char* kClosedBase = "http://127.0.0.1:1";

}  // namespace kv::test
