# The archive preview's listing of a found 20,000-entry ZIP beside bsdtar.
if(TARGET bench_archive_preview)
  if(QM_BUILD_UI)
    target_link_libraries(bench_archive_preview PRIVATE qm_preview)
  else()
    set_target_properties(bench_archive_preview PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()
