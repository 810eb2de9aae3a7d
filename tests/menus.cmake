# The menu screens drawn at two window sizes need a display: one e2e test.
add_test(NAME e2e_menu_picture
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh $<TARGET_FILE:test_hud_settings> --gtest_filter=MenuPicture.*)
set_tests_properties(e2e_menu_picture PROPERTIES LABELS e2e TIMEOUT 120 ENVIRONMENT "BRICKFRONT_E2E=1")
