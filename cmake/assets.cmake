# The embedded pages: the page build (Vite, in ui/) and the generated asset table, plus the
# default window icon generated from app/icons. Included after modules.cmake: it adds sources
# to kv_config and the generated library kv_embedded_assets to the core library (the brotli
# decoder of kv_config, PkgConfig::BROTLIDEC, is found in modules.cmake).
find_program(KV_NPM npm REQUIRED)
find_program(KV_BROTLI brotli REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(KV_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(KV_EMBED_SCRIPT ${CMAKE_SOURCE_DIR}/src/config/embed_assets.py)
# Each build folder builds the pages into its own dist folder, so two build folders never write
# the same files at once.
set(KV_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)

file(GLOB_RECURSE KV_UI_INPUTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/ui/src/*
  ${CMAKE_SOURCE_DIR}/ui/public/*)
list(FILTER KV_UI_INPUTS EXCLUDE REGEX "\\.test\\.tsx?$|/testing/|\\.md$")
list(APPEND KV_UI_INPUTS
  ${CMAKE_SOURCE_DIR}/ui/index.html
  ${CMAKE_SOURCE_DIR}/ui/overlay.html
  ${CMAKE_SOURCE_DIR}/ui/package.json
  ${CMAKE_SOURCE_DIR}/ui/package-lock.json
  ${CMAKE_SOURCE_DIR}/ui/tsconfig.json
  ${CMAKE_SOURCE_DIR}/ui/vite.config.ts)

add_custom_command(
  OUTPUT ${KV_GENERATED_DIR}/embedded_assets.cpp
  COMMAND ${KV_NPM} run --silent build -- --outDir ${KV_UI_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -E env KV_BROTLI=${KV_BROTLI} ${Python3_EXECUTABLE} ${KV_EMBED_SCRIPT} assets ${KV_UI_DIST} ${KV_GENERATED_DIR}/embedded_assets.cpp
  DEPENDS ${KV_UI_INPUTS} ${KV_EMBED_SCRIPT}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui
  COMMENT "Building the pages and embedding them"
  VERBATIM)

add_custom_command(
  OUTPUT ${KV_GENERATED_DIR}/default_window_icon.cpp
  COMMAND ${Python3_EXECUTABLE} ${KV_EMBED_SCRIPT} icon ${CMAKE_SOURCE_DIR}/app/icons/32x32.png ${KV_GENERATED_DIR}/default_window_icon.cpp
  DEPENDS ${CMAKE_SOURCE_DIR}/app/icons/32x32.png ${KV_EMBED_SCRIPT}
  COMMENT "Embedding the default window icon"
  VERBATIM)

target_sources(kv_config PRIVATE ${KV_GENERATED_DIR}/default_window_icon.cpp)

add_library(kv_embedded_assets STATIC ${KV_GENERATED_DIR}/embedded_assets.cpp)
target_link_libraries(kv_embedded_assets PUBLIC kv_config)
target_link_libraries(orvanta_client_lib INTERFACE kv_embedded_assets)

# The page bridge's user script, kept as a JavaScript file of its own (the page tests run the same
# file), embedded into the shell as a generated header.
if(TARGET kv_shell_gtk)
  set(KV_BRIDGE_SCRIPT ${CMAKE_SOURCE_DIR}/src/shell/gtk/bridge/bridge_user_script.js)
  add_custom_command(
    OUTPUT ${KV_GENERATED_DIR}/bridge_user_script_js.hpp
    COMMAND ${Python3_EXECUTABLE} ${KV_EMBED_SCRIPT} text ${KV_BRIDGE_SCRIPT} ${KV_GENERATED_DIR}/bridge_user_script_js.hpp kv::shell::gtk kBridgeUserScriptTemplate
    DEPENDS ${KV_BRIDGE_SCRIPT} ${KV_EMBED_SCRIPT}
    COMMENT "Embedding the page bridge's user script"
    VERBATIM)
  target_sources(kv_shell_gtk PRIVATE ${KV_GENERATED_DIR}/bridge_user_script_js.hpp)
  target_include_directories(kv_shell_gtk PRIVATE ${KV_GENERATED_DIR})
endif()
