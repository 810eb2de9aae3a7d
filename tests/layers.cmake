# The layers of src/ and tools/ (scripts/layers), a planted upward include and circle
# that the check must refuse, and the server's libraries.
add_test(NAME layers_check COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/layers_test.sh check ${CMAKE_SOURCE_DIR})
add_test(NAME layers_planted COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/layers_test.sh planted ${CMAKE_SOURCE_DIR})
add_test(NAME server_headless_libraries
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/layers_test.sh headless $<TARGET_FILE:brickfront-server>)
