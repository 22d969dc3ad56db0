# The Windows DLLs that only the window needs are loaded when the window first calls them, not when
# the program starts: a command-line run then costs about what it cost before the window was linked
# in (tools/windows_cli_cost.sh). For each such DLL a delay-import library of the usual name
# (libd3d11.a, …) is made from mingw-w64's import library and put first in the exe's library path,
# so that the -l options of Qt's link interface find it. Included from cmake/windows_window.cmake.
set(KALVERO_DELAY_LOADED d3d11 dxgi d3d9 dwmapi uxtheme comdlg32 shcore imm32 winmm wtsapi32 netapi32
    userenv authz version shlwapi ws2_32 ole32 oleaut32)
set(delay_dir ${CMAKE_BINARY_DIR}/delay-load)
find_program(KALVERO_DLLTOOL NAMES ${KALVERO_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(KALVERO_NM NAMES ${KALVERO_MINGW_TRIPLE}-nm REQUIRED)
find_program(KALVERO_AR NAMES ${KALVERO_MINGW_TRIPLE}-ar REQUIRED)
file(MAKE_DIRECTORY ${delay_dir})

# A delay-import library for DLL from the functions in EXPORTS.
function(kalvero_delay_library output dll exports)
  list(JOIN exports "\n" lines)
  file(WRITE ${delay_dir}/${dll}.def "LIBRARY ${dll}\nEXPORTS\n${lines}\n")
  execute_process(
    COMMAND ${KALVERO_DLLTOOL} --input-def ${delay_dir}/${dll}.def --dllname ${dll}
            --output-delaylib ${output} --temp-prefix ${delay_dir}/${dll}
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dlltool could not make the delay-import library of ${dll}")
  endif()
endfunction()

foreach(name ${KALVERO_DELAY_LOADED})
  set(import_library /usr/${KALVERO_MINGW_TRIPLE}/lib/lib${name}.a)
  execute_process(COMMAND ${KALVERO_DLLTOOL} -I ${import_library}
                  OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  execute_process(COMMAND ${KALVERO_NM} ${import_library} OUTPUT_VARIABLE symbols ERROR_QUIET)
  if(NOT status EQUAL 0 OR dll STREQUAL "")
    message(FATAL_ERROR "${import_library} is no import library of a DLL")
  endif()
  string(REGEX MATCHALL "I __imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
  list(TRANSFORM imports REPLACE "^I __imp_" "")
  list(REMOVE_DUPLICATES imports)
  kalvero_delay_library(${delay_dir}/lib${name}.a ${dll} "${imports}")
endforeach()

# runtimeobject stands for two API sets of WinRT, of which Qt calls these functions.
kalvero_delay_library(${delay_dir}/winrt.a api-ms-win-core-winrt-l1-1-0.dll
  "RoActivateInstance;RoGetActivationFactory;RoInitialize;RoUninitialize")
kalvero_delay_library(${delay_dir}/winrt-string.a api-ms-win-core-winrt-string-l1-1-0.dll
  "WindowsCreateString;WindowsCreateStringReference;WindowsDeleteString;WindowsGetStringRawBuffer")
file(WRITE ${delay_dir}/runtimeobject.mri
  "CREATE ${delay_dir}/libruntimeobject.a\nADDLIB ${delay_dir}/winrt.a\nADDLIB ${delay_dir}/winrt-string.a\nSAVE\nEND\n")
file(REMOVE ${delay_dir}/libruntimeobject.a)
execute_process(COMMAND ${KALVERO_AR} -M INPUT_FILE ${delay_dir}/runtimeobject.mri RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ar could not make ${delay_dir}/libruntimeobject.a")
endif()

target_link_directories(kalvero-konverter BEFORE PRIVATE ${delay_dir})
