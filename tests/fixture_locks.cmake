# Read by CTest after the test programs' lists of tests (see
# tests/CMakeLists.txt). Tests that share one fixture made at test time, or
# one tool that makes a fixture at a time, wait on its lock when two run at
# once: one core makes the fixture while the other only waits. A CTest
# resource lock per group runs them one after another instead, so the other
# core takes other tests meanwhile, and the group's later tests find the
# fixture made.
#   "LOCK REGEX" pairs: every test whose name matches REGEX holds LOCK.
set(QM_FIXTURE_LOCKS
  # every pool is made by a zfs-fuse daemon of its own, one at a time
  "zfs_fuse ^ZfsFuse\\.|/ZfsFuse(Flip|Removed)\\."
  # the archives on a FAT image (fixture archives_v1)
  "archives ^Archive(OnFat|Shots)\\."
  # the films, sounds and pictures on a FAT image (make_media.sh)
  "media ^Media(OnFat|Frame)\\."
)
# Tests that run alone: none now. The crash states the tests read are made
# from cleanly unmounted volumes, not by copying a mounted one, so a sync by
# any other test no longer spoils them.
set(QM_SERIAL_TESTS)
foreach(list ${QM_TEST_LISTS})
  if(NOT EXISTS "${list}")
    continue()
  endif()
  file(READ "${list}" text)
  string(REGEX MATCHALL "add_test\\(\\[=\\[[^]]*\\]=\\]" added "${text}")
  foreach(add IN LISTS added)
    string(REGEX REPLACE "^add_test\\(\\[=\\[(.*)\\]=\\]$" "\\1" name "${add}")
    foreach(pattern IN LISTS QM_SERIAL_TESTS)
      if(name MATCHES "${pattern}")
        set_tests_properties("${name}" PROPERTIES RUN_SERIAL TRUE)
      endif()
    endforeach()
    foreach(pair IN LISTS QM_FIXTURE_LOCKS)
      string(REGEX MATCH "^([^ ]+) (.+)$" _ "${pair}")
      set(lock "${CMAKE_MATCH_1}")
      set(pattern "${CMAKE_MATCH_2}")
      if(name MATCHES "${pattern}")
        set_tests_properties("${name}" PROPERTIES RESOURCE_LOCK "${lock}")
      endif()
    endforeach()
  endforeach()
endforeach()
