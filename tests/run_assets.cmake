# The build's copy of the default settings never replaces the player's config.ini.
add_test(NAME e2e_run_assets COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e_run_assets.sh ${CMAKE_SOURCE_DIR} ${BRICKFRONT_RUN_DIR})
set_tests_properties(e2e_run_assets PROPERTIES LABELS e2e TIMEOUT 120)
