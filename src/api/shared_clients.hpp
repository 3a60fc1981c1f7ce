#pragma once
// The two process-wide HTTP clients, one per application instance: the JSON client and the
// upload client, two connection pools on the one HTTP thread. Each is built on first use, once;
// a failure to build one ends the process.
#include <memory>
#include <mutex>

#include "api/http_client.hpp"

namespace kv::shell {
class App;
}

namespace kv::api {

http::ClientOptions json_client_options();
http::ClientOptions upload_client_options();

// Registered on the App; reached through the two functions below.
class SharedHttpClients {
 public:
  std::shared_ptr<http::HttpClient> json();
  std::shared_ptr<http::HttpClient> upload();
  // Stops the HTTP thread (the App's end does it): requests on their way and later ones are
  // dropped, their waiters never resumed.
  void stop();

 private:
  std::shared_ptr<http::HttpEngine> engine_locked(const char* failure_text);
  std::mutex mutex_;
  std::shared_ptr<http::HttpEngine> engine_;
  std::shared_ptr<http::HttpClient> json_, upload_;
};

std::shared_ptr<http::HttpClient> shared_json_client(shell::App& app);
std::shared_ptr<http::HttpClient> shared_upload_client(shell::App& app);

}  // namespace kv::api
