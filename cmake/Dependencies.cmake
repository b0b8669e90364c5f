# Libraries found once for the whole tree. Each is an imported target the
# modules link against.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED)   # SHA-256 for the tests and the scan harness
if(QM_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
if(QM_BUILD_UI OR QM_UI_MEMORY_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Test)
endif()
