# The shell: the single-instance socket (Qt Network's local server) and the
# watch for disks that come and go (libudev).
find_package(Qt6 REQUIRED COMPONENTS Network)
pkg_check_modules(QM_UDEV REQUIRED IMPORTED_TARGET libudev)
target_link_libraries(qm_shell PUBLIC Qt6::Network PkgConfig::QM_UDEV)
