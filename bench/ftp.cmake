# The FTP upload benchmark uses the FTP client of the output layer, and is
# left out of a tree built without the interface.
if(TARGET bench_ftp)
  if(QM_BUILD_UI)
    target_link_libraries(bench_ftp PRIVATE qm_output)
  else()
    set_target_properties(bench_ftp PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()
