# Regenerates the Unicode property tables and checks that engine/core/unicode_tables.cpp is identical,
# byte for byte, to what the generator writes from the committed data.
#
#   cmake -DPYTHON=<python3> -DSCRIPT=<tools/gen_unicode_tables.py>
#         -DDATA_DIR=<third_party/unicode-16.0.0> -DCOMMITTED=<engine/core/unicode_tables.cpp>
#         -DOUTPUT=<fresh copy to write> -P check_unicode_tables.cmake

foreach(var PYTHON SCRIPT DATA_DIR COMMITTED OUTPUT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_unicode_tables.cmake: -D${var}=... is missing")
  endif()
endforeach()

execute_process(
  COMMAND "${PYTHON}" "${SCRIPT}" "${DATA_DIR}" "${OUTPUT}"
  RESULT_VARIABLE generator_result
  OUTPUT_VARIABLE generator_output
  ERROR_VARIABLE generator_output)
if(NOT generator_result EQUAL 0)
  message(FATAL_ERROR "Regenerating the Unicode tables failed (${generator_result}):\n${generator_output}")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E compare_files "${COMMITTED}" "${OUTPUT}"
  RESULT_VARIABLE compare_result)
if(NOT compare_result EQUAL 0)
  file(SIZE "${COMMITTED}" committed_size)
  file(SIZE "${OUTPUT}" output_size)
  file(SHA256 "${COMMITTED}" committed_hash)
  file(SHA256 "${OUTPUT}" output_hash)
  message(FATAL_ERROR
    "${COMMITTED} is not what ${SCRIPT} generates from ${DATA_DIR}.\n"
    "  committed:   ${committed_size} bytes, sha256 ${committed_hash}\n"
    "  regenerated: ${output_size} bytes, sha256 ${output_hash} (${OUTPUT})\n"
    "Compare the two files, then regenerate the committed one with\n"
    "  python3 tools/gen_unicode_tables.py third_party/unicode-16.0.0 engine/core/unicode_tables.cpp")
endif()

message(STATUS "${COMMITTED} is up to date")
