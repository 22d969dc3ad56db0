# Icon, version information and manifest of kalvero-konverter.exe; included from app/CMakeLists.txt.
enable_language(RC)

set(KALVERO_ICON ${CMAKE_CURRENT_BINARY_DIR}/kalvero-konverter.ico)
set(KALVERO_MANIFEST ${PROJECT_SOURCE_DIR}/app/windows/kalvero-konverter.manifest)
if(NOT Python3_Interpreter_FOUND)
  message(FATAL_ERROR "The Windows build makes its icon with Python 3 (tools/make_icons.py)")
endif()
add_custom_command(OUTPUT ${KALVERO_ICON}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/make_icons.py --ico ${KALVERO_ICON}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/make_icons.py
  VERBATIM)

configure_file(${PROJECT_SOURCE_DIR}/app/windows/kalvero-konverter.rc.in
               ${CMAKE_CURRENT_BINARY_DIR}/kalvero-konverter.rc @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/kalvero-konverter.rc PROPERTIES
  OBJECT_DEPENDS "${KALVERO_ICON};${KALVERO_MANIFEST}")
target_sources(kalvero-konverter PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/kalvero-konverter.rc)
