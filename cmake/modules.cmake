# The core library's modules, in dependency order. Each folder builds as one static library;
# `orvanta_client_lib` gathers them for the program and the end-to-end tests.
kv_module(kv_support DIR support DEPS nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt Threads::Threads)
kv_module(kv_runtime DIR runtime DEPS kv_support)
kv_module(kv_platform DIR platform DEPS kv_support PkgConfig::LIBSECRET PkgConfig::GIO OpenSSL::Crypto)
kv_module(kv_shell DIR shell EXCLUDE "/shell/gtk/" DEPS kv_support kv_runtime kv_platform)
kv_module(kv_state DIR state DEPS kv_shell kv_platform)
kv_module(kv_queue DIR queue DEPS kv_runtime kv_support SQLite::SQLite3)
kv_module(kv_sync_engine_state DIR sync_engine_state DEPS kv_queue kv_shell kv_runtime kv_support)

set(KV_CORE_MODULES kv_support kv_runtime kv_platform kv_shell kv_state kv_queue kv_sync_engine_state)
add_library(orvanta_client_lib INTERFACE)
target_link_libraries(orvanta_client_lib INTERFACE ${KV_CORE_MODULES})
