# ZFS: compressed blocks are zlib streams, LZ4 blocks or zstd frames.
find_package(ZLIB REQUIRED)
pkg_check_modules(QM_LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(QM_ZSTD REQUIRED IMPORTED_TARGET libzstd)
list(APPEND QM_ENGINE_LIBS ZLIB::ZLIB PkgConfig::QM_LZ4 PkgConfig::QM_ZSTD)
