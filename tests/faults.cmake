# Fault and bad-input tests of the command line against the real executable (cli/fault_test.cpp).
add_executable(fault_test ${CMAKE_CURRENT_LIST_DIR}/cli/fault_test.cpp)
target_link_libraries(fault_test PRIVATE GTest::gtest GTest::gtest_main)
target_compile_definitions(fault_test PRIVATE
  KALVERO_EXECUTABLE="$<TARGET_FILE:kalvero-konverter>"
  KALVERO_CONFIG_DIR="${PROJECT_SOURCE_DIR}/config")
add_dependencies(fault_test kalvero-konverter)
add_test(NAME fault_test COMMAND fault_test)
# A few cases push 50 MB values and a million blank lines through the program.
set_tests_properties(fault_test PROPERTIES TIMEOUT 900)
