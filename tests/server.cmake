# The server's rules link the server library.
target_link_libraries(test_server PRIVATE server_lib)

# The real server binary against scripted clients on loopback.
add_executable(test_server_e2e ${CMAKE_CURRENT_SOURCE_DIR}/peer/test_server_e2e.cpp)
target_link_libraries(test_server_e2e PRIVATE brickfront_lib GTest::gtest GTest::gtest_main)
target_compile_definitions(test_server_e2e PRIVATE BRICKFRONT_RUN_DIR="${BRICKFRONT_RUN_DIR}")
add_dependencies(test_server_e2e brickfront-server brickfront run_assets)
# One test runs the game in a window: each on a display of its own.
set_target_properties(test_server_e2e PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh)
gtest_discover_tests(test_server_e2e DISCOVERY_MODE PRE_TEST
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS e2e TIMEOUT 120)
