# Cards of found office files beside unzip: the interface library and the
# build tree's fixture folder.
if(TARGET bench_doc_cards)
  if(QM_BUILD_UI)
    target_link_libraries(bench_doc_cards PRIVATE qm_ui)
    target_compile_definitions(bench_doc_cards PRIVATE QM_FIXTURE_CACHE="${QM_FIXTURE_DIR}")
  else()
    set_target_properties(bench_doc_cards PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endif()
