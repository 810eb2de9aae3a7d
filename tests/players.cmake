# Walking and jumping in the real game on a generated map (needs the test options
# --test-map and --test-spawn of the game).
add_test(NAME e2e_walk COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e_walk.sh ${BRICKFRONT_RUN_DIR} $<TARGET_FILE:mapgen>)
set_tests_properties(e2e_walk PROPERTIES LABELS e2e TIMEOUT 120)
