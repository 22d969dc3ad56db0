# Run by CPack once it has staged the zip's files (stripped) and before it packs them: signs the
# program when tools/sign_windows.sh is given a certificate (KALVERO_SIGN_CERT).
if("$ENV{KALVERO_SIGN_CERT}" STREQUAL "")
  return()
endif()
file(GLOB_RECURSE programs ${CPACK_TEMPORARY_DIRECTORY}/*.exe)
if(NOT programs)
  message(FATAL_ERROR "No program to sign below ${CPACK_TEMPORARY_DIRECTORY}")
endif()
execute_process(COMMAND bash ${CPACK_KALVERO_SOURCE_DIR}/tools/sign_windows.sh ${programs} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "The program could not be signed (tools/sign_windows.sh)")
endif()
