# The Windows zip: kalvero-konverter-<version>-windows-x64.zip with the program, both mapping files,
# a short German LIESMICH.txt and the licences of what the program contains. `cpack --preset windows`.
install(TARGETS kalvero-konverter RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/config/Fach_Mapping.csv ${PROJECT_SOURCE_DIR}/config/GOS_Tutorien_Mapping.csv
        DESTINATION .)

configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/LIESMICH.txt.in ${CMAKE_BINARY_DIR}/LIESMICH.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/LIESMICH.txt DESTINATION .)
# The character tables are made from the Unicode data.
install(FILES ${PROJECT_SOURCE_DIR}/third_party/unicode-16.0.0/LICENSE DESTINATION . RENAME LIZENZ-Unicode.txt)
# The mingw-w64 runtime (start-up code, winpthreads) is linked into the program; its licences ask
# for their notices to go with it. Debian keeps them together in one file.
set(KALVERO_MINGW_LICENSE /usr/share/doc/mingw-w64-common/copyright
    CACHE FILEPATH "Licence notices of the mingw-w64 runtime")
if(EXISTS ${KALVERO_MINGW_LICENSE})
  install(FILES ${KALVERO_MINGW_LICENSE} DESTINATION . RENAME LIZENZ-mingw-w64.txt)
else()
  message(WARNING "No licence file of the mingw-w64 runtime at ${KALVERO_MINGW_LICENSE}: the zip lacks it")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kalvero-konverter)
set(CPACK_PACKAGE_VENDOR "Kalvero")
set(CPACK_PACKAGE_FILE_NAME kalvero-konverter-${PROJECT_VERSION}-windows-x64)
set(CPACK_STRIP_FILES ON)
include(CPack)
