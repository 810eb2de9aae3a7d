# The asset tests read the generated run folder and call the generators themselves.
if(TARGET test_assets)
  target_link_libraries(test_assets PRIVATE assetgen_core)
  target_compile_definitions(test_assets PRIVATE
    ASSETGEN_FLAGS_DIR="${ASSETGEN_FLAGS_DIR}")
  add_dependencies(test_assets assetgen_run)
endif()
