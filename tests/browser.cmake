# The server browser end to end: the real game on a display of its own against the
# document server, the UDP responder and the scripted peer, all on loopback.
add_executable(test_browser_e2e ${CMAKE_CURRENT_SOURCE_DIR}/browser/test_browser_e2e.cpp)
target_include_directories(test_browser_e2e PRIVATE ${LODEPNG_INCLUDE_DIR})
target_link_libraries(test_browser_e2e PRIVATE PkgConfig::DEPS ${LODEPNG_LIBRARY} GTest::gtest GTest::gtest_main)
target_compile_definitions(test_browser_e2e PRIVATE
  BRICKFRONT_RUN_DIR="${BRICKFRONT_RUN_DIR}"
  BRICKFRONT_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(test_browser_e2e brickfront run_assets)
add_test(NAME e2e_browser COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh $<TARGET_FILE:test_browser_e2e>)
set_tests_properties(e2e_browser PROPERTIES LABELS e2e TIMEOUT 180)
