# The generator of FAT32 and exFAT images of many files the listing
# comparisons run on (bench/compare_fls.sh).
add_executable(make_fat_many EXCLUDE_FROM_ALL ${CMAKE_CURRENT_SOURCE_DIR}/make_fat_many.cpp)
set_target_properties(make_fat_many PROPERTIES AUTOMOC OFF)
# bench_fat makes its images of many files with it.
add_dependencies(bench_fat make_fat_many)
target_compile_definitions(bench_fat PRIVATE QM_MAKE_FAT_MANY="$<TARGET_FILE:make_fat_many>")
