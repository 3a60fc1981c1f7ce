find_package(GTest REQUIRED)
include(GoogleTest)
# kv_test(<name> LABEL <label> SOURCES <files...> DEPS <targets...> [RESOURCE_LOCK <resource>])
# One GoogleTest executable; every case becomes a ctest test with the label. RESOURCE_LOCK keeps
# its cases from running at the same time as other tests locking the same resource (something
# only one test at a time can use). SERIAL runs each case alone: cases that measure how long a window
# stays on screen.
function(kv_test name)
  cmake_parse_arguments(T "SERIAL" "LABEL;RESOURCE_LOCK" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} kv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  set(props LABELS ${T_LABEL})
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} PROPERTIES ${props} DISCOVERY_TIMEOUT 30)
endfunction()
