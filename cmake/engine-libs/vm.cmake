# Virtual-machine disks beyond VMDK: machine files (.vbox, DiskDescriptor.xml,
# Snapshots.xml) are XML read with pugixml; compressed QCOW2 clusters may be
# zstd frames.
find_package(pugixml REQUIRED)
pkg_check_modules(QM_ZSTD REQUIRED IMPORTED_TARGET libzstd)
list(APPEND QM_ENGINE_LIBS pugixml::pugixml PkgConfig::QM_ZSTD)
