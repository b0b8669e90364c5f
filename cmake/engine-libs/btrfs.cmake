# Btrfs: compressed extents are zlib streams, LZO1X segments or zstd frames.
find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(QM_LZO2 REQUIRED IMPORTED_TARGET lzo2)
pkg_check_modules(QM_ZSTD REQUIRED IMPORTED_TARGET libzstd)
list(APPEND QM_ENGINE_LIBS ZLIB::ZLIB PkgConfig::QM_LZO2 PkgConfig::QM_ZSTD)
