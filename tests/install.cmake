# The installed form end to end: install into a temporary prefix, run from elsewhere.
add_test(NAME e2e_install COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with_display.sh
  ${CMAKE_CURRENT_SOURCE_DIR}/e2e_install.sh ${CMAKE_BINARY_DIR})
set_tests_properties(e2e_install PROPERTIES LABELS e2e TIMEOUT 180)
add_test(NAME desktop_entry_valid COMMAND desktop-file-validate ${CMAKE_SOURCE_DIR}/packaging/brickfront.desktop)
