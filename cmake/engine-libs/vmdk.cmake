# Virtual-machine disks: compressed (stream-optimised) VMDK grains are zlib streams.
find_package(ZLIB REQUIRED)
list(APPEND QM_ENGINE_LIBS ZLIB::ZLIB)
