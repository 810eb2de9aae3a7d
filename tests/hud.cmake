# The HUD's end-to-end test: the real client against the scripted peer, driven
# with xdotool, on a screen large enough for a 1600x1200 window.
add_executable(test_hud_e2e ${CMAKE_CURRENT_SOURCE_DIR}/peer/test_hud_e2e.cpp)
target_include_directories(test_hud_e2e PRIVATE ${LODEPNG_INCLUDE_DIR})
target_link_libraries(test_hud_e2e PRIVATE PkgConfig::DEPS ${LODEPNG_LIBRARY} GTest::gtest GTest::gtest_main)
target_compile_definitions(test_hud_e2e PRIVATE BRICKFRONT_RUN_DIR="${BRICKFRONT_RUN_DIR}")
add_dependencies(test_hud_e2e brickfront run_assets)
add_test(NAME e2e_hud COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh $<TARGET_FILE:test_hud_e2e>)
set_tests_properties(e2e_hud PROPERTIES LABELS e2e TIMEOUT 300 ENVIRONMENT "BRICKFRONT_SCREEN=1700x1300")

# The in-game HUD's 2D pass drawn off screen: one e2e test.
add_test(NAME e2e_hud_picture
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh $<TARGET_FILE:test_hud_ingame> --gtest_filter=HudPicture.*)
set_tests_properties(e2e_hud_picture PROPERTIES LABELS e2e TIMEOUT 300 ENVIRONMENT "BRICKFRONT_E2E=1")
