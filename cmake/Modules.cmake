# The engine (no Qt) and the user interface, libraries built from every
# source file of its folders. A folder's *.cpp files join without editing this.
file(GLOB_RECURSE QM_ENGINE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/engine/*.cpp
  ${PROJECT_SOURCE_DIR}/filesystems/*.cpp
  ${PROJECT_SOURCE_DIR}/raid/*.cpp
  ${PROJECT_SOURCE_DIR}/containers/*.cpp)
# The analysis file's codec and its save and load are engine code that lives
# with the outputs: they link no Qt, so the scan harness, the fuzz targets
# and the engine tests use them without the interface.
file(GLOB_RECURSE QM_ANALYSIS_FILE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/output/analysis/*.cpp
  ${PROJECT_SOURCE_DIR}/output/uSaveAnalysisInfo.cpp)
list(APPEND QM_ENGINE_SOURCES ${QM_ANALYSIS_FILE_SOURCES})
add_library(qm_engine STATIC ${QM_ENGINE_SOURCES})
target_include_directories(qm_engine PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qm_engine PUBLIC Threads::Threads)
target_compile_options(qm_engine PRIVATE ${QM_FUZZ_COVERAGE})
# A reader that includes another family's reader or the interface, an
# engine source that includes the interface, or an interface source that
# includes a reader fails the build before the engine compiles
# (cmake/include_check.cmake says what each may include).
file(GLOB_RECURSE QM_CHECKED_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/engine/*.h ${PROJECT_SOURCE_DIR}/filesystems/*.h
  ${PROJECT_SOURCE_DIR}/raid/*.h ${PROJECT_SOURCE_DIR}/containers/*.h
  ${PROJECT_SOURCE_DIR}/kit/*.[ch]* ${PROJECT_SOURCE_DIR}/views/*.[ch]* ${PROJECT_SOURCE_DIR}/preview/*.[ch]*
  ${PROJECT_SOURCE_DIR}/output/*.[ch]* ${PROJECT_SOURCE_DIR}/shell/*.[ch]*)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/include_check.stamp
  COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR} -DSTAMP=${CMAKE_BINARY_DIR}/include_check.stamp
          -P ${PROJECT_SOURCE_DIR}/cmake/include_check.cmake
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/include_check.cmake ${QM_CHECKED_SOURCES} ${QM_ENGINE_SOURCES}
  COMMENT "Checking the includes against the layers" VERBATIM)
add_custom_target(qm_include_check DEPENDS ${CMAKE_BINARY_DIR}/include_check.stamp)
add_dependencies(qm_engine qm_include_check)
# Eight sources to a unit, as the tests and the interface are built: the
# engine's shared headers are parsed once per unit instead of once per file.
# A reader's sources share file-local constants and helpers under the same
# names, so a unit takes each of its sources from a different folder: the
# sources, in folder order, are dealt out to the units like cards.
if(NOT QM_ENGINE_ALONE)
  list(SORT QM_ENGINE_SOURCES)
  list(LENGTH QM_ENGINE_SOURCES count)
  math(EXPR units "(${count} + 7) / 8")
  set(i 0)
  foreach(src ${QM_ENGINE_SOURCES})
    get_filename_component(base ${src} NAME)
    # The platform layer's sources include system headers whose macros
    # (FLAGS, ...) would rename the readers' constants: they stay alone.
    if(base MATCHES "\\.Linux\\.cpp$")
      set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    else()
      math(EXPR unit "${i} % ${units}")
      set_source_files_properties(${src} PROPERTIES UNITY_GROUP engine${unit})
      math(EXPR i "${i} + 1")
    endif()
  endforeach()
  set_target_properties(qm_engine PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endif()
# Extra libraries of engine modules are listed in cmake/engine-libs/*.cmake,
# one file per module family, each appending to QM_ENGINE_LIBS.
set(QM_ENGINE_LIBS "")
file(GLOB QM_ENGINE_LIB_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/engine-libs/*.cmake)
foreach(f ${QM_ENGINE_LIB_FILES})
  include(${f})
endforeach()
target_link_libraries(qm_engine PUBLIC ${QM_ENGINE_LIBS})

# The interface is built in layers, each one library of one folder, linked
# only to the layers beneath it:
#   kit      wizard page, language, settings, shell functions, helpers
#   views    file and tree views, the hex viewer
#   preview  preview engine, picture decoding, file-type icons
#   output   save pages and the save walk
#   shell    the main window, its pages and roads, the program
# A layer that reaches up to a later one fails to link: every layer is also
# linked whole into a small check program, so an unresolved call upward shows
# at build time, not only when a test happens to pull the object in.
if(QM_BUILD_UI OR QM_UI_MEMORY_TESTS)
  set(CMAKE_AUTOMOC ON)
  set(CMAKE_AUTORCC ON)
  set(QM_UI_LAYERS "")
  set(QM_UNITY_ALONE uBalloon.cpp uCloseDialog.cpp uCommunity.cpp uCreateVirtualPartition.cpp uFindPartitions.cpp
    uFindPartitionsOptions.cpp uMasterAnalyseOptions.cpp uMasterResult.cpp uMetafile.cpp uPreviewMailFrame.cpp
    uPreviewPassword.cpp)
  function(qm_ui_layer name)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "/shell/main\\.cpp$")
    list(FILTER srcs EXCLUDE REGEX "/output/(analysis/.*|uSaveAnalysisInfo)\\.cpp$")
    file(GLOB_RECURSE hdrs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.h)
    add_library(qm_${name} STATIC ${srcs} ${hdrs} ${ARGN})
    # Qt's headers are most of each source's compile time: eight sources
    # to a unit read them once.
    set_target_properties(qm_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    # GLib's headers name struct members "signals", which Qt's headers make
    # a keyword: sources that include them are compiled alone. So are the
    # sources whose file-local helpers share a name with another source's.
    foreach(src ${srcs})
      file(STRINGS ${src} glib REGEX "^#include <(glib|gio|gsf|gmime|libsecret|gobject)")
      get_filename_component(base ${src} NAME)
      if(glib OR base IN_LIST QM_UNITY_ALONE)
        set_source_files_properties(${src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
    set(QM_UI_LAYERS ${QM_UI_LAYERS} ${name} PARENT_SCOPE)
  endfunction()

  qm_ui_layer(kit)
  target_link_libraries(qm_kit PUBLIC qm_engine Qt6::Widgets Qt6::Gui Qt6::Core)
  qm_ui_layer(views)
  # The properties window reads the language texts, settings and message
  # dialog of the kit, the layer beneath the views.
  target_link_libraries(qm_views PUBLIC qm_kit qm_engine Qt6::Widgets Qt6::Gui Qt6::Core)
  qm_ui_layer(preview)
  target_link_libraries(qm_preview PUBLIC qm_kit qm_views)
  qm_ui_layer(output)
  target_link_libraries(qm_output PUBLIC qm_kit qm_views)
  file(GLOB QM_UI_QRC CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*.qrc)
  qm_ui_layer(shell ${QM_UI_QRC})
  target_link_libraries(qm_shell PUBLIC qm_kit qm_views qm_preview qm_output)

  # The whole interface, for the program, its tests and benchmarks.
  add_library(qm_ui INTERFACE)
  target_link_libraries(qm_ui INTERFACE qm_shell)

  # Libraries a layer needs beyond Qt are listed in cmake/ui-libs/*.cmake,
  # one file per layer, each linking its layer's target.
  file(GLOB QM_UI_LIB_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/ui-libs/*.cmake)
  foreach(f ${QM_UI_LIB_FILES})
    include(${f})
  endforeach()

  foreach(layer ${QM_UI_LAYERS})
    if(NOT QM_BUILD_UI)
      break()
    endif()
    add_executable(qm_layer_check_${layer} ${PROJECT_SOURCE_DIR}/cmake/layer_check.cpp)
    target_link_libraries(qm_layer_check_${layer} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,qm_${layer}>")
  endforeach()

  if(EXISTS ${PROJECT_SOURCE_DIR}/shell/main.cpp)
    add_executable(quenmark ${PROJECT_SOURCE_DIR}/shell/main.cpp)
    target_link_libraries(quenmark PRIVATE qm_ui)
  endif()
endif()
