# The result page's intake benchmark drives the page itself: it needs the
# interface library, and is left out of a tree built without the interface.
if(TARGET bench_result_intake)
  if(QM_BUILD_UI)
    target_link_libraries(bench_result_intake PRIVATE qm_ui)
  else()
    set_target_properties(bench_result_intake PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()
