# Fails when a file of the conversion core includes anything but the core's own headers, the C++
# standard library (without <filesystem>) and the compiler's SSE2 intrinsics.
#   cmake -DFOLDER=<engine/core> -P cmake/check_core_includes.cmake
set(allowed
  algorithm array bit cctype charconv compare cstddef cstdint cstdlib cstring deque exception functional
  iterator limits memory memory_resource new optional span stdexcept string string_view type_traits
  unordered_map utility variant vector emmintrin.h)
file(GLOB files "${FOLDER}/*.h" "${FOLDER}/*.cpp")
set(failures "")
foreach(file IN LISTS files)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"engine/core/[a-z_]+\\.h\"")
      continue()
    endif()
    if(line MATCHES "#[ \t]*include[ \t]*<([a-z_.0-9]+)>")
      list(FIND allowed "${CMAKE_MATCH_1}" found)
      if(NOT found EQUAL -1)
        continue()
      endif()
    endif()
    string(APPEND failures "\n  ${file}: ${line}")
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "The conversion core may include only its own headers and the standard library "
                      "without <filesystem>:${failures}")
endif()
