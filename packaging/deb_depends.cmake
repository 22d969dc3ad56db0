# Read by cpack before it builds the Debian package (CPACK_PROJECT_CONFIG_FILE): the package's
# dependencies, which dpkg-shlibdeps computes from the libraries the program and its window module
# need. CPack could run dpkg-shlibdeps itself, but it then also writes maintainer scripts that call
# ldconfig for the module in /usr/lib/kalvero-konverter, which is no library of the system.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(work ${CPACK_PACKAGE_DIRECTORY}/shlibdeps)
file(REMOVE_RECURSE ${work})
# dpkg-shlibdeps wants a debian/control of a source package; an empty one will do.
file(WRITE ${work}/debian/control "")
execute_process(
  COMMAND dpkg-shlibdeps -O ${CPACK_KALVERO_BINARIES}
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE substvars
  # Its one warning says that the binaries are not yet in a package's folder, which is known.
  ERROR_VARIABLE remarks
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps found no dependencies for ${CPACK_KALVERO_BINARIES}: ${remarks}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_KALVERO_EXTRA_DEPENDS}")
