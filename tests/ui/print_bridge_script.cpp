// Prints the page bridge's user script as the program makes it for a window label and a token, so
// that the page tests' copy can be compared with it:  kv_print_bridge_script <label> <token>
#include <cstdio>
#include <string>

#include "shell/gtk/bridge/page_bridge.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kv_print_bridge_script <label> <token>\n");
    return 2;
  }
  const std::string script = kv::shell::gtk::bridge_user_script(argv[1], argv[2]);
  return std::fwrite(script.data(), 1, script.size(), stdout) == script.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
