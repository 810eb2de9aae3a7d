# The player benchmark walks its players over a generated map when the generator
# library exists. Targets in bench/ are defined after this file is read.
function(players_link_mapgen)
  if(TARGET mapgen_lib AND TARGET bench_player)
    target_link_libraries(bench_player PRIVATE mapgen_lib)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL players_link_mapgen)

# Walking and jumping in the real game on a generated map (needs the test options
# --test-map and --test-spawn of the game).
if(TARGET mapgen)
  add_test(NAME e2e_walk COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e_walk.sh ${BRICKFRONT_RUN_DIR} $<TARGET_FILE:mapgen>)
  set_tests_properties(e2e_walk PROPERTIES LABELS e2e TIMEOUT 120)
endif()
