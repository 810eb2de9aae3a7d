# The model tests load the generated models from the run folder.
if(TARGET test_model)
  add_dependencies(test_model assetgen_run)
endif()
if(TARGET test_player_model)
  add_dependencies(test_player_model assetgen_run)
  # Pictures of the figures need a display: one e2e test.
  add_test(NAME e2e_figures_picture
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh $<TARGET_FILE:test_player_model> --gtest_filter=PlayerPicture.*)
  set_tests_properties(e2e_figures_picture PROPERTIES LABELS e2e TIMEOUT 300 ENVIRONMENT "BRICKFRONT_E2E=1")
endif()
if(TARGET test_weapon)
  add_dependencies(test_weapon assetgen_run)
endif()
