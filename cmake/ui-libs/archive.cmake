# Archive previews: listing every archive format libarchive reads, over a
# stream of the found file.
pkg_check_modules(QM_LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(qm_preview PUBLIC PkgConfig::QM_LIBARCHIVE)
