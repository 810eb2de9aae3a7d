# The network's end-to-end test: the real client against the scripted peer on
# loopback. It runs the game binary, so it waits for the run folder.
add_executable(test_network_e2e ${CMAKE_CURRENT_SOURCE_DIR}/peer/test_network_e2e.cpp)
target_link_libraries(test_network_e2e PRIVATE PkgConfig::DEPS GTest::gtest GTest::gtest_main)
target_compile_definitions(test_network_e2e PRIVATE
  BRICKFRONT_RUN_DIR="${BRICKFRONT_RUN_DIR}"
  BRICKFRONT_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(test_network_e2e brickfront run_assets)
# Each test on a display of its own: on a shared one, another test's window takes
# the focus or covers this one's screenshots.
set_target_properties(test_network_e2e PROPERTIES
  CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh)
gtest_discover_tests(test_network_e2e DISCOVERY_MODE PRE_TEST
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  PROPERTIES LABELS e2e TIMEOUT 300)

# Shooting, hits and building with the real client against the same peer.
add_executable(test_weapon_e2e ${CMAKE_CURRENT_SOURCE_DIR}/peer/test_weapon_e2e.cpp)
target_link_libraries(test_weapon_e2e PRIVATE PkgConfig::DEPS ${LODEPNG_LIBRARY} GTest::gtest GTest::gtest_main)
target_include_directories(test_weapon_e2e PRIVATE ${LODEPNG_INCLUDE_DIR})
target_compile_definitions(test_weapon_e2e PRIVATE
  BRICKFRONT_RUN_DIR="${BRICKFRONT_RUN_DIR}"
  BRICKFRONT_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(test_weapon_e2e brickfront run_assets assetgen_run)
# On a display of its own: the test clicks and types into the game's window.
add_test(NAME e2e_weapon COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh $<TARGET_FILE:test_weapon_e2e>)
set_tests_properties(e2e_weapon PROPERTIES LABELS e2e TIMEOUT 300)
