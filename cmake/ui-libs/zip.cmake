# ZIP archives of found files are written by libarchive (ZIP format, Deflate,
# traditional encryption); the volumes of a split set by our own callback.
pkg_check_modules(QM_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(qm_output PUBLIC PkgConfig::QM_ARCHIVE)
