# The Windows build: one self-contained kalvero-konverter.exe, and when cross-built its tests run
# under Wine. Included from the top-level CMakeLists.txt before any target is made.

# The C++ runtime, libgcc and winpthread go into the executable: nothing but Windows' own DLLs
# needs to lie beside it.
add_link_options(-static -static-libgcc -static-libstdc++)
# One section per function and datum, as in the static Qt, so that the linker drops what no code
# reaches.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)
# Wide Windows calls by default; _WIN32_WINNT 0x0A00 is Windows 10, the oldest system that knows
# long paths and the UTF-8 code page of the manifest.
add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(KALVERO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(KALVERO_WINE)
    # Every test program runs in a Wine prefix of its own under the build folder, quietly. Qt's
    # offscreen platform draws with the fonts of QT_QPA_FONTDIR, on Windows as on Linux (Wine hands
    # QT_* variables over only under the names WINEQT_*).
    set(KALVERO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${KALVERO_WINE_PREFIX} WINEDEBUG=-all
        WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu ${KALVERO_WINE})
  else()
    message(STATUS "Wine not found: the Windows tests are built but cannot run here")
  endif()
endif()

if(KALVERO_BUILD_WINDOW)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_qt.cmake)
endif()

# mingw-w64's GCC 12 at -O3 takes short std::string copies for overlapping ones (-Wrestrict, GCC bug
# 105329) and the test preset makes warnings errors; -O2 builds the same code without them.
string(REPLACE "-O3" "-O2" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
