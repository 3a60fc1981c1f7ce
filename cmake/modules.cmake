# The core library's modules, in dependency order. Each folder builds as one static library;
# `orvanta_client_lib` gathers them for the program and the end-to-end tests.
kv_module(kv_support DIR support DEPS nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt Threads::Threads)
kv_module(kv_runtime DIR runtime DEPS kv_support)
kv_module(kv_platform DIR platform DEPS kv_support PkgConfig::LIBSECRET PkgConfig::GIO OpenSSL::Crypto)
kv_module(kv_shell DIR shell EXCLUDE "/shell/gtk/" DEPS kv_support kv_runtime kv_platform)
kv_module(kv_state DIR state DEPS kv_shell kv_platform)

set(KV_CORE_MODULES kv_support kv_runtime kv_platform kv_shell kv_state)
add_library(orvanta_client_lib INTERFACE)
target_link_libraries(orvanta_client_lib INTERFACE ${KV_CORE_MODULES})
