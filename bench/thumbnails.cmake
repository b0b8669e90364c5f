# The thumbnail benchmark decodes pictures with the interface library.
if(TARGET bench_thumbnails)
  if(QM_BUILD_UI)
    target_link_libraries(bench_thumbnails PRIVATE qm_ui)
  else()
    set_target_properties(bench_thumbnails PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()
