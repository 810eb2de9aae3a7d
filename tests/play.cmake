# The real game in a window against the server's code run inside the test.
add_executable(test_play_e2e ${CMAKE_CURRENT_SOURCE_DIR}/peer/test_play_e2e.cpp)
target_link_libraries(test_play_e2e PRIVATE server_lib GTest::gtest GTest::gtest_main)
target_compile_definitions(test_play_e2e PRIVATE BRICKFRONT_RUN_DIR="${BRICKFRONT_RUN_DIR}"
  BRICKFRONT_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(test_play_e2e brickfront run_assets)
set_target_properties(test_play_e2e PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh)
gtest_discover_tests(test_play_e2e DISCOVERY_MODE PRE_TEST
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS e2e TIMEOUT 180)
