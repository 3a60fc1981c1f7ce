// kv-fake-service: the tests' fake coaching service as a program, for end-to-end runs.
//
//   kv-fake-service [--port N] [--script answers.json] [--record requests.jsonl]
//                   [--tls-cert cert.pem --tls-key key.pem]
//
// answers.json is an array of answers:
//   [{"method": "POST", "path": "/api/client/v1/auth/login", "status": 200, "body": "{...}",
//     "content_type": "application/json", "headers": {"X-A": "b"}, "delay_ms": 0,
//     "gzip": false, "drop": "before_head" | "mid_body", "once": false, "hold": false}]
// "hold": true makes the answers to that method and path wait until a control request lets them
// go: POST /__fake/release (or /__fake/hold, to hold them again) with the body
// {"method": "POST", "path": "/api/client/v1/auth/logout"}. "gate": "name" makes that one answer
// wait (the others of its path do not) until a control request with the body {"gate": "name"}
// lets it go. Control requests are answered 200 and
// left out of the record. Each other request is appended to requests.jsonl as one JSON object.
// The program prints "listening on <base url>" once it accepts connections and runs until SIGINT
// or SIGTERM.
#include <signal.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>

#include "fake_service.hpp"

using kv::test::Answer;
using nlohmann::json;

namespace {

constexpr const char* kRelease = "/__fake/release";
constexpr const char* kHold = "/__fake/hold";

int usage() {
  std::cerr << "usage: kv-fake-service [--port N] [--script FILE] [--record FILE] "
               "[--tls-cert FILE --tls-key FILE]\n";
  return 2;
}

Answer answer_from(const json& j) {
  Answer a = Answer::json(j.value("status", 200), j.value("body", std::string()));
  a.content_type = j.value("content_type", a.content_type);
  if (j.contains("headers"))
    for (auto& [k, v] : j["headers"].items()) a.headers.emplace_back(k, v.get<std::string>());
  a.delay = std::chrono::milliseconds(j.value("delay_ms", 0));
  a.gzip = j.value("gzip", false);
  std::string drop = j.value("drop", std::string());
  if (drop == "before_head") a.drop = Answer::Drop::BeforeHead;
  else if (drop == "mid_body") a.drop = Answer::Drop::MidBody;
  else if (!drop.empty()) throw std::runtime_error("unknown drop: " + drop);
  a.gate = j.value("gate", std::string());
  return a;
}

json to_json(const kv::test::RecordedRequest& r) {
  json headers = json::array();
  for (auto& [k, v] : r.headers) headers.push_back({k, v});
  json parts = json::array();
  for (auto& p : r.parts)
    parts.push_back({{"name", p.name},
                     {"filename", p.filename},
                     {"content_type", p.content_type},
                     {"length", p.length},
                     {"sha256", p.sha256}});
  return {{"method", r.method}, {"target", r.target}, {"headers", headers},
          {"body", r.body},     {"parts", parts},     {"remote_port", r.remote_port}};
}

}  // namespace

int main(int argc, char** argv) {
  kv::test::FakeServiceOptions options;
  std::string script, record;
  for (int i = 1; i < argc; ++i) {
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (!std::strcmp(argv[i], "--port") && (v = next())) options.port = std::atoi(v);
    else if (!std::strcmp(argv[i], "--script") && (v = next())) script = v;
    else if (!std::strcmp(argv[i], "--record") && (v = next())) record = v;
    else if (!std::strcmp(argv[i], "--tls-cert") && (v = next())) options.cert_file = v;
    else if (!std::strcmp(argv[i], "--tls-key") && (v = next())) options.key_file = v;
    else return usage();
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before any thread starts, so every server thread inherits the mask.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    kv::test::FakeService service(options);
    if (!script.empty()) {
      std::ifstream in(script);
      json answers = json::parse(in);
      for (auto& j : answers) {
        std::string method = j.at("method"), path = j.at("path");
        if (j.value("once", false)) service.push(method, path, answer_from(j));
        else service.on(method, path, answer_from(j));
        if (j.value("hold", false)) service.hold(method, path);
        if (j.contains("gate")) service.hold_gate(j["gate"].get<std::string>());
      }
    }
    for (const char* control : {kRelease, kHold}) service.on("POST", control, Answer::json(200, "{}"));
    std::mutex record_mutex;
    std::ofstream out;
    if (!record.empty()) out.open(record, std::ios::app);
    // Called before the request is answered, so a control request has acted once it is answered.
    service.set_listener([&](const kv::test::RecordedRequest& r) {
      if (r.method == "POST" && (r.path == kRelease || r.path == kHold)) {
        json target = json::parse(r.body, nullptr, false);
        if (!target.is_object()) return;
        if (target.contains("gate")) {
          std::string gate = target.value("gate", "");
          if (r.path == kRelease) service.release_gate(gate);
          else service.hold_gate(gate);
          return;
        }
        std::string method = target.value("method", ""), path = target.value("path", "");
        if (r.path == kRelease) service.release(method, path);
        else service.hold(method, path);
        return;
      }
      if (!out.is_open()) return;
      std::lock_guard lock(record_mutex);
      out << to_json(r).dump(-1, ' ', false, json::error_handler_t::replace) << '\n' << std::flush;
    });
    std::cout << "listening on " << service.base_url() << std::endl;
    int sig = 0;
    sigwait(&stop_signals, &sig);
    service.set_listener(nullptr);
  } catch (const std::exception& e) {
    std::cerr << "kv-fake-service: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
