# Run at build time (cmake -DROOT=<source dir> -DSTAMP=<file> -P this file):
# the include lines of the engine's and the interface's folders, checked
# against the layers.
#   - A reader (filesystems/<family>/...) includes the engine, the RAID
#     service the multi-device file systems read their stripes through, and
#     its own family folder: never another family's reader, never the
#     interface.
#   - The engine's other folders include no folder of the interface.
#   - The interface reaches the readers through the reader table alone: it
#     includes no reader.
# A quoted include without a folder is the including file's neighbour.
set(interface "kit|views|preview|output|shell")
set(faults "")
file(GLOB_RECURSE files ${ROOT}/filesystems/*.h ${ROOT}/filesystems/*.cpp ${ROOT}/engine/*.h ${ROOT}/engine/*.cpp
  ${ROOT}/raid/*.h ${ROOT}/raid/*.cpp ${ROOT}/containers/*.h ${ROOT}/containers/*.cpp
  ${ROOT}/kit/*.h ${ROOT}/kit/*.cpp ${ROOT}/views/*.h ${ROOT}/views/*.cpp ${ROOT}/preview/*.h ${ROOT}/preview/*.cpp
  ${ROOT}/output/*.h ${ROOT}/output/*.cpp ${ROOT}/shell/*.h ${ROOT}/shell/*.cpp)
foreach(f ${files})
  file(RELATIVE_PATH rel ${ROOT} ${f})
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(refused "^(${interface})/")
  if(rel MATCHES "^filesystems/([^/]+)/")
    set(allowed "^(engine/|raid/|filesystems/${CMAKE_MATCH_1}/|[^/]+$)")
  else()
    set(allowed "")
    if(rel MATCHES "^(${interface})/")
      set(refused "^filesystems/")
    endif()
  endif()
  foreach(line ${lines})
    string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" target "${line}")
    if(allowed)
      if(NOT target MATCHES "${allowed}")
        string(APPEND faults "  ${rel}: ${target}\n")
      endif()
    elseif(target MATCHES "${refused}")
      string(APPEND faults "  ${rel}: ${target}\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "A source includes past its layer:\n${faults}")
endif()
file(WRITE ${STAMP} "")
