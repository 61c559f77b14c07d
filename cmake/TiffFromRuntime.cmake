# libtiff for the program's TIFF support, without installing libtiff-dev.
#
# Debian's libtiff-dev depends on the development package of another JBIG
# library, which this project must never install. So when libtiff-dev is not
# already there, its headers are taken from the package file unpacked into the
# build tree (apt-get download + dpkg-deb -x; nothing is installed), and the
# program links the runtime libtiff.so.6 that the base system has.
#
# Defines the imported target TIFF::TIFF.
if(TARGET TIFF::TIFF)
  return()
endif()

find_path(JBIG_SYSTEM_TIFF_INCLUDE tiffio.h)
find_library(JBIG_SYSTEM_TIFF_LIBRARY NAMES tiff)
if(JBIG_SYSTEM_TIFF_INCLUDE AND JBIG_SYSTEM_TIFF_LIBRARY)
  add_library(TIFF::TIFF UNKNOWN IMPORTED)
  set_target_properties(TIFF::TIFF PROPERTIES
    IMPORTED_LOCATION "${JBIG_SYSTEM_TIFF_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${JBIG_SYSTEM_TIFF_INCLUDE}")
  message(STATUS "libtiff: installed headers ${JBIG_SYSTEM_TIFF_INCLUDE}")
  return()
endif()

find_library(JBIG_TIFF_RUNTIME NAMES libtiff.so.6 libtiff.so.5)
if(NOT JBIG_TIFF_RUNTIME)
  message(FATAL_ERROR "libtiff runtime (libtiff.so.6) not found")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/UnpackPackageFile.cmake)
set(_tiff_root "${CMAKE_BINARY_DIR}/_deps/libtiff-headers")
set(_tiff_inc "")
file(GLOB_RECURSE _tiff_found "${_tiff_root}/usr/include/tiffio.h")
if(NOT _tiff_found)
  jbig_unpack_package_file(libtiff-dev "${_tiff_root}" _unpack_error)
  if(_unpack_error)
    message(FATAL_ERROR "${_unpack_error}")
  endif()
  file(GLOB_RECURSE _tiff_found "${_tiff_root}/usr/include/tiffio.h")
endif()
if(NOT _tiff_found)
  message(FATAL_ERROR "tiffio.h not found in ${_tiff_root}")
endif()
list(GET _tiff_found 0 _tiffio)
get_filename_component(_tiff_inc "${_tiffio}" DIRECTORY)

add_library(TIFF::TIFF UNKNOWN IMPORTED)
set_target_properties(TIFF::TIFF PROPERTIES
  IMPORTED_LOCATION "${JBIG_TIFF_RUNTIME}"
  INTERFACE_INCLUDE_DIRECTORIES "${_tiff_inc}")
message(STATUS "libtiff: headers unpacked into ${_tiff_inc}, runtime ${JBIG_TIFF_RUNTIME}")
