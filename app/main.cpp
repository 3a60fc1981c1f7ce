// Kerbvane Desktop: the program starts the core's `run`, which never returns.
#include "lib.hpp"

int main() { kv::run(kv::RunHooks{}); }
