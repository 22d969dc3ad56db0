# Fault and bad-input tests of the command line against the real executable (cli/fault_test.cpp).
kalvero_add_test(fault_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli/fault_test.cpp ${CMAKE_CURRENT_LIST_DIR}/cli/process.cpp
          ${CMAKE_CURRENT_LIST_DIR}/engine/test_support.cpp)
target_include_directories(fault_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/cli ${CMAKE_CURRENT_LIST_DIR}/engine)

# Preloaded into the program by one case, to see when it flushes files to the disk.
add_library(sync_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/cli/sync_probe.cpp)
target_link_libraries(sync_probe PRIVATE ${CMAKE_DL_LIBS})

target_compile_definitions(fault_test PRIVATE
  KALVERO_EXECUTABLE="$<TARGET_FILE:kalvero-konverter>"
  KALVERO_CONFIG_DIR="${PROJECT_SOURCE_DIR}/config"
  KALVERO_SYNC_PROBE="$<TARGET_FILE:sync_probe>")
add_dependencies(fault_test kalvero-konverter sync_probe)
# A few cases push 50 MB values and a million blank lines through the program.
set_tests_properties(fault_test PROPERTIES TIMEOUT 900)
