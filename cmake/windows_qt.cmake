# The static Qt that the window is linked with on Windows: built once by tools/build_qt_windows.sh
# into a cache folder outside the build tree. Included from cmake/windows.cmake.
#
# KALVERO_QT_WINDOWS names the installed Qt; by default the folder that the script reports for this
# source tree (its cache is keyed by the Qt version and the script's content).
if(NOT KALVERO_QT_WINDOWS)
  execute_process(
    COMMAND bash ${PROJECT_SOURCE_DIR}/tools/build_qt_windows.sh --print
    OUTPUT_VARIABLE qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE qt_prefix_status)
  if(NOT qt_prefix_status EQUAL 0)
    message(FATAL_ERROR "tools/build_qt_windows.sh --print failed: the Qt for Windows cannot be found")
  endif()
  set(KALVERO_QT_WINDOWS ${qt_prefix} CACHE PATH "The static Qt for Windows (tools/build_qt_windows.sh)")
endif()
if(NOT EXISTS ${KALVERO_QT_WINDOWS}/.complete)
  message(FATAL_ERROR
    "No static Qt for Windows at ${KALVERO_QT_WINDOWS}. Build it with tools/build_qt_windows.sh "
    "(about half an hour; tools/dev.sh windows does it), or configure with -DKALVERO_BUILD_WINDOW=OFF "
    "for the program without its window.")
endif()

# The Qt is cross-built: its moc, rcc and uic are the host's (qt6-base-dev-tools, same version).
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
list(APPEND CMAKE_FIND_ROOT_PATH ${KALVERO_QT_WINDOWS})
list(APPEND CMAKE_PREFIX_PATH ${KALVERO_QT_WINDOWS})

# Found once here, for every folder: the static Qt's helper targets must not be imported twice.
set(qt_components Widgets)
if(KALVERO_BUILD_TESTS)
  list(APPEND qt_components Test)
endif()
find_package(Qt6 REQUIRED COMPONENTS ${qt_components} GLOBAL)
