# Mailbox preview and card beside a plain read: the mail readers link no
# Qt, so the benchmark builds their sources itself with GMime.
if(TARGET bench_mail)
  pkg_check_modules(QM_BENCH_MAIL REQUIRED IMPORTED_TARGET gmime-3.0)
  target_sources(bench_mail PRIVATE ${PROJECT_SOURCE_DIR}/preview/uPreviewMailGeneral.cpp
    ${PROJECT_SOURCE_DIR}/preview/uPreviewMailKinds.cpp)
  target_link_libraries(bench_mail PRIVATE PkgConfig::QM_BENCH_MAIL)
endif()
