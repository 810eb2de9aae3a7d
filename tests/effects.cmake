# Pictures of the effects need a display: one e2e test.
add_test(NAME e2e_effects_picture
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh $<TARGET_FILE:test_effects> --gtest_filter=EffectsPicture.*)
set_tests_properties(e2e_effects_picture PROPERTIES LABELS e2e TIMEOUT 300 ENVIRONMENT "BRICKFRONT_E2E=1")
