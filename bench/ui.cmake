# The interface benchmarks (picture decoding, the result page's intake, view
# painting) drive Qt widgets: they link the interface library, and are left
# out of a tree built without the interface.
foreach(name bench_thumbnails bench_result_intake bench_views)
  if(TARGET ${name})
    if(QM_BUILD_UI)
      target_link_libraries(${name} PRIVATE qm_ui)
    else()
      set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endif()
endforeach()
# The byte preview's reads per page shown.
if(TARGET bench_hex_preview)
  if(QM_BUILD_UI)
    target_link_libraries(bench_hex_preview PRIVATE qm_ui)
  else()
    set_target_properties(bench_hex_preview PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()
