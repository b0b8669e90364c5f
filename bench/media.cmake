# Thumbnails of found videos and PDF documents drive the Qt-side preview
# readers: linked with the interface, left out of a tree built without it.
if(TARGET bench_media_thumbnails)
  if(QM_BUILD_UI)
    target_link_libraries(bench_media_thumbnails PRIVATE qm_ui)
  else()
    set_target_properties(bench_media_thumbnails PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()
