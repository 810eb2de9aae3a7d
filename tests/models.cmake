# The model tests load the generated models from the run folder.
if(TARGET test_model)
  add_dependencies(test_model assetgen_run)
endif()
