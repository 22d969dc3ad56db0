# Tests of the Unicode property tables; included from tests/CMakeLists.txt.

cmake_path(GET CMAKE_CURRENT_LIST_DIR PARENT_PATH kalvero_unicode_root)

kalvero_add_test(unicode_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine/unicode_test.cpp LIBS engine)

# engine/unicode_tables.cpp must be exactly what tools/gen_unicode_tables.py writes from the data.
if(Python3_Interpreter_FOUND)
  add_test(NAME unicode_tables_fresh
    COMMAND ${CMAKE_COMMAND}
      -DPYTHON=${Python3_EXECUTABLE}
      -DSCRIPT=${kalvero_unicode_root}/tools/gen_unicode_tables.py
      -DDATA_DIR=${kalvero_unicode_root}/third_party/unicode-16.0.0
      -DCOMMITTED=${kalvero_unicode_root}/engine/unicode_tables.cpp
      -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/unicode_tables_fresh.cpp
      -P ${CMAKE_CURRENT_LIST_DIR}/check_unicode_tables.cmake)
endif()
