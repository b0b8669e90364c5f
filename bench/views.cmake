# The view benchmark paints Qt widgets: it needs the interface library, and
# is left out of a tree built without the interface.
if(TARGET bench_views)
  if(QM_BUILD_UI)
    target_link_libraries(bench_views PRIVATE qm_ui)
  else()
    set_target_properties(bench_views PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()
