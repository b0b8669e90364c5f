# The engine (no Qt) and the user interface, each one library built from every
# source file of its folders. A folder's *.cpp files join without editing this.
file(GLOB_RECURSE QM_ENGINE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/engine/*.cpp
  ${PROJECT_SOURCE_DIR}/filesystems/*.cpp
  ${PROJECT_SOURCE_DIR}/raid/*.cpp
  ${PROJECT_SOURCE_DIR}/containers/*.cpp)
add_library(qm_engine STATIC ${QM_ENGINE_SOURCES})
target_include_directories(qm_engine PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qm_engine PUBLIC Threads::Threads)
# Extra libraries of engine modules are listed in cmake/engine-libs/*.cmake,
# one file per module family, each appending to QM_ENGINE_LIBS.
set(QM_ENGINE_LIBS "")
file(GLOB QM_ENGINE_LIB_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/engine-libs/*.cmake)
foreach(f ${QM_ENGINE_LIB_FILES})
  include(${f})
endforeach()
target_link_libraries(qm_engine PUBLIC ${QM_ENGINE_LIBS})

if(QM_BUILD_UI)
  set(CMAKE_AUTOMOC ON)
  set(CMAKE_AUTORCC ON)
  file(GLOB_RECURSE QM_UI_SOURCES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/views/*.cpp
    ${PROJECT_SOURCE_DIR}/preview/*.cpp
    ${PROJECT_SOURCE_DIR}/shell/*.cpp
    ${PROJECT_SOURCE_DIR}/output/*.cpp)
  list(FILTER QM_UI_SOURCES EXCLUDE REGEX "/shell/main\\.cpp$")
  file(GLOB_RECURSE QM_UI_HEADERS CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/views/*.h
    ${PROJECT_SOURCE_DIR}/preview/*.h
    ${PROJECT_SOURCE_DIR}/shell/*.h
    ${PROJECT_SOURCE_DIR}/output/*.h)
  file(GLOB QM_UI_QRC CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*.qrc)
  add_library(qm_ui STATIC ${QM_UI_SOURCES} ${QM_UI_HEADERS} ${QM_UI_QRC})
  target_link_libraries(qm_ui PUBLIC qm_engine Qt6::Widgets Qt6::Gui Qt6::Core)
  set(QM_UI_LIBS "")
  file(GLOB QM_UI_LIB_FILES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/ui-libs/*.cmake)
  foreach(f ${QM_UI_LIB_FILES})
    include(${f})
  endforeach()
  target_link_libraries(qm_ui PUBLIC ${QM_UI_LIBS})
  if(EXISTS ${PROJECT_SOURCE_DIR}/shell/main.cpp)
    add_executable(quenmark ${PROJECT_SOURCE_DIR}/shell/main.cpp)
    target_link_libraries(quenmark PRIVATE qm_ui)
  endif()
endif()
