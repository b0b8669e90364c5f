# The ZIP and disk-image benchmark uses the writers of the output layer, and
# is left out of a tree built without the interface.
if(TARGET bench_zip)
  if(QM_BUILD_UI)
    target_link_libraries(bench_zip PRIVATE qm_output)
  else()
    set_target_properties(bench_zip PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()
