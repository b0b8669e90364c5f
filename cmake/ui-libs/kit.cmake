# The kit: taskbar progress over D-Bus, and the language files copied
# beside the program in the build tree.
find_package(Qt6 REQUIRED COMPONENTS DBus)
target_link_libraries(qm_kit PUBLIC Qt6::DBus)

add_custom_target(qm_language ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources/Language
          ${CMAKE_BINARY_DIR}/Language
  COMMENT "Copying the language files beside the program")
add_dependencies(qm_kit qm_language)
