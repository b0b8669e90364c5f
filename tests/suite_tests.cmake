# Run after a test program links (cmake -P): lists its tests and writes one
# CTest test per test suite, which runs the suite's tests in one process.
# A test program maps a few hundred shared libraries before its first test;
# started once per test, that start was about two fifths of the whole test
# run. A suite's tests share a file and its fixtures already, and a failure
# still names the failing test in the suite's output.
#   -DEXE=program -DOUT=file.cmake [-DSKIP=A.b:C.d] [-DTIMEOUT=s]
cmake_minimum_required(VERSION 3.25)
set(filter "")
if(SKIP)
  set(filter "--gtest_filter=-${SKIP}")
endif()
execute_process(COMMAND "${EXE}" --gtest_list_tests ${filter}
  OUTPUT_VARIABLE listed RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}")
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${listed}")
endif()
# A suite line starts at the left edge and ends in a dot (a typed suite adds
# "  # TypeParam = ..."); its tests follow indented.
string(REPLACE ";" "\\;" listed "${listed}")
string(REPLACE "\n" ";" lines "${listed}")
set(out "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(run "${suite}.*")
    if(SKIP)
      string(APPEND run "-${SKIP}")
    endif()
    string(APPEND out
      "add_test([=[${suite}.*]=] [==[${EXE}]==] [==[--gtest_filter=${run}]==])\n"
      "set_tests_properties([=[${suite}.*]=] PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT ${TIMEOUT})\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${out}")
