# Window tests: Qt Test on Qt's offscreen platform, so they need no display.
find_package(Qt6 REQUIRED COMPONENTS Test)

function(kalvero_add_window_test name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE window Qt6::Test)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

set(_window_tests ${CMAKE_CURRENT_LIST_DIR}/window)
kalvero_add_window_test(window_badge_test ${_window_tests}/badge_test.cpp)
kalvero_add_window_test(window_dialogs_test ${_window_tests}/dialogs_test.cpp)
kalvero_add_window_test(window_look_test ${_window_tests}/window_look_test.cpp ${_window_tests}/window_test_support.h)
kalvero_add_window_test(window_actions_test ${_window_tests}/window_actions_test.cpp ${_window_tests}/window_test_support.h)

# The same window at 200 %: it keeps its layout and the badge its full resolution.
kalvero_add_window_test(window_hidpi_test ${_window_tests}/window_hidpi_test.cpp)
set_tests_properties(window_hidpi_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2")

# The program started without an input file where no window can be opened.
kalvero_add_window_test(window_no_display_test ${_window_tests}/no_display_test.cpp)
target_compile_definitions(window_no_display_test PRIVATE
  KALVERO_EXECUTABLE="$<TARGET_FILE:kalvero-konverter>")
add_dependencies(window_no_display_test kalvero-konverter)

# The window as a module that only the window start loads.
add_library(module_without_entry MODULE ${_window_tests}/module_without_entry.cpp)
set_target_properties(module_without_entry PROPERTIES PREFIX "")
kalvero_add_window_test(window_module_test ${_window_tests}/window_module_test.cpp)
target_compile_definitions(window_module_test PRIVATE
  KALVERO_EXECUTABLE="$<TARGET_FILE:kalvero-konverter>"
  KALVERO_WINDOW_MODULE_NAME="$<TARGET_FILE_NAME:kalvero-window>"
  KALVERO_MODULE_WITHOUT_ENTRY="$<TARGET_FILE:module_without_entry>"
  KALVERO_EXAMPLE="${PROJECT_SOURCE_DIR}/examples/plan.csv"
  KALVERO_CONFIG_DIR="${PROJECT_SOURCE_DIR}/config")
add_dependencies(window_module_test kalvero-konverter module_without_entry)
