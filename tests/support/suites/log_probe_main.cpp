// Installs the log output from the environment as the program does, then writes one event per
// level for our own target and one for a platform library's target.
#include "support/log.hpp"

int main() {
  using namespace kv::log;
  install_from_environment();
  info("orvanta_client_lib", "Starting Kerbvane Desktop v0.1.17");
  for (Level l : {Level::Error, Level::Warn, Level::Info, Level::Debug})
    write(l, "orvanta_client_lib::queue", "own event", {{"n", std::to_string(static_cast<int>(l))}});
  for (Level l : {Level::Warn, Level::Info, Level::Debug}) write(l, "webkit", "library event");
  flush();
}
