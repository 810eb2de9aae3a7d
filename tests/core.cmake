add_test(NAME e2e_core COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e_core.sh ${BRICKFRONT_RUN_DIR})
set_tests_properties(e2e_core PROPERTIES LABELS e2e TIMEOUT 120)
