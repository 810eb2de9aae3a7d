# Sound end to end: the real client against the scripted peer, OpenAL writing a WAV
# file. It runs the game binary, so it waits for the run folder.
add_executable(test_sound_e2e ${CMAKE_CURRENT_SOURCE_DIR}/peer/test_sound_e2e.cpp)
target_link_libraries(test_sound_e2e PRIVATE PkgConfig::DEPS GTest::gtest GTest::gtest_main)
target_compile_definitions(test_sound_e2e PRIVATE
  BRICKFRONT_RUN_DIR="${BRICKFRONT_RUN_DIR}"
  BRICKFRONT_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(test_sound_e2e brickfront run_assets)
add_test(NAME e2e_sound COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh $<TARGET_FILE:test_sound_e2e>)
set_tests_properties(e2e_sound PROPERTIES LABELS e2e TIMEOUT 120)
