# JPEG: the RAID parameter search decodes photos whole to tell layouts apart.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QM_LIBJPEG_ENGINE REQUIRED IMPORTED_TARGET libjpeg)
list(APPEND QM_ENGINE_LIBS PkgConfig::QM_LIBJPEG_ENGINE)
