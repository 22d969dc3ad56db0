# The window in the Windows program: linked into kalvero-konverter.exe together with the static Qt,
# so that the program stays one file. Included from app/CMakeLists.txt.
target_sources(kalvero-konverter PRIVATE ${PROJECT_SOURCE_DIR}/app/windows/window_start.cpp)
target_link_libraries(kalvero-konverter PRIVATE window)
# The platform plugins: windows for the desktop, offscreen for runs without a display.
qt_import_plugins(kalvero-konverter
  INCLUDE Qt6::QWindowsIntegrationPlugin Qt6::QOffscreenIntegrationPlugin)
include(${CMAKE_CURRENT_LIST_DIR}/windows_delay_load.cmake)
