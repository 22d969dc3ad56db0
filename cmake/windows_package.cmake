# The Windows zip: kalvero-konverter-<version>-windows-x64.zip with the program, both mapping files
# (and their unchanged copies in Originale), a short German LIESMICH.txt, the licences of the
# program and of what it contains, and the offer of its source code. `cpack --preset windows`.
install(TARGETS kalvero-konverter RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/config/Fach_Mapping.csv ${PROJECT_SOURCE_DIR}/config/GOS_Tutorien_Mapping.csv
        DESTINATION .)
# The mapping files once more as they are shipped, read-only, in the folder "Originale": the program
# names this copy when a mapping file is missing, and LIESMICH.txt tells how to restore one from it.
install(FILES ${PROJECT_SOURCE_DIR}/config/Fach_Mapping.csv ${PROJECT_SOURCE_DIR}/config/GOS_Tutorien_Mapping.csv
        DESTINATION Originale PERMISSIONS OWNER_READ GROUP_READ WORLD_READ)

configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/LIESMICH.txt.in ${CMAKE_BINARY_DIR}/LIESMICH.txt @ONLY
               NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/LIESMICH.txt DESTINATION .)
# The program's own licence, the GNU GPL version 3 or later.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LIZENZ.txt)
if(KALVERO_BUILD_WINDOW)
  # Qt is linked into the program: its licence (LGPL version 3, whose text builds on the GPL's) and
  # Debian's record of the licences of every file of its source, the bundled FreeType, libpng,
  # zlib and PCRE2 included; and the written offer of the source code of both.
  set(KALVERO_QT_COPYRIGHT /usr/share/doc/libqt6core6/copyright
      CACHE FILEPATH "Debian's copyright file of qt6-base, the source the Qt for Windows is built from")
  foreach(file ${KALVERO_QT_COPYRIGHT} /usr/share/common-licenses/LGPL-3)
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${file} is missing: the zip must carry Qt's licences (packages libqt6core6, base-files)")
    endif()
  endforeach()
  install(FILES ${KALVERO_QT_COPYRIGHT} DESTINATION . RENAME LIZENZ-Qt.txt)
  # Qt's German translation compiled into the program (window/CMakeLists.txt): GPL 3 with the Qt
  # Company's exception, in Debian's record of its licence.
  set(KALVERO_QT_TRANSLATION_COPYRIGHT /usr/share/doc/qt6-translations-l10n/copyright
      CACHE FILEPATH "Debian's copyright file of Qt's translations")
  if(NOT EXISTS ${KALVERO_QT_TRANSLATION_COPYRIGHT})
    message(FATAL_ERROR "${KALVERO_QT_TRANSLATION_COPYRIGHT} is missing: the zip must carry the licence of Qt's "
                        "translation (package qt6-translations-l10n)")
  endif()
  install(FILES ${KALVERO_QT_TRANSLATION_COPYRIGHT} DESTINATION . RENAME LIZENZ-Qt-Uebersetzung.txt)
  install(FILES /usr/share/common-licenses/LGPL-3 DESTINATION . RENAME LIZENZ-LGPL-3.txt)
  execute_process(COMMAND dpkg-query -W "-f=\${Version}" qt6-base-dev
                  OUTPUT_VARIABLE KALVERO_QT_SOURCE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX REPLACE "[+~-].*" "" KALVERO_QT_UPSTREAM_VERSION "${KALVERO_QT_SOURCE_VERSION}")
  execute_process(COMMAND dpkg-query -W "-f=\${Version}" qt6-translations-l10n
                  OUTPUT_VARIABLE KALVERO_QT_TRANSLATION_SOURCE_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/QUELLTEXT.txt.in ${CMAKE_BINARY_DIR}/QUELLTEXT.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/QUELLTEXT.txt DESTINATION .)
endif()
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

# The MSI's custom action (tools/make_msi.sh): it tells edited mapping files from unedited ones on
# removal. Only the MSI holds it; it is not installed.
add_library(kalvero-msi-actions SHARED ${PROJECT_SOURCE_DIR}/packaging/windows/msi_actions.cpp)
target_link_libraries(kalvero-msi-actions PRIVATE msi)
target_link_options(kalvero-msi-actions PRIVATE -s)
set_target_properties(kalvero-msi-actions PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# With a certificate in the environment (tools/sign_windows.sh), the program is signed where CPack
# staged it, after stripping and before packing, so that the zip and the MSI hold the signed exe.
set(CPACK_KALVERO_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows_sign_staged.cmake)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME kalvero-konverter)
set(CPACK_PACKAGE_VENDOR "Kalvero")
set(CPACK_PACKAGE_FILE_NAME kalvero-konverter-${PROJECT_VERSION}-windows-x64)
set(CPACK_STRIP_FILES ON)
include(CPack)
