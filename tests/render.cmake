# The renderer's picture tests need a display: they run as one e2e test.
add_test(NAME e2e_render_golden COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh $<TARGET_FILE:test_render_golden>)
set_tests_properties(e2e_render_golden PROPERTIES LABELS e2e TIMEOUT 300
  ENVIRONMENT "BRICKFRONT_E2E=1;LIBGL_ALWAYS_SOFTWARE=1")
