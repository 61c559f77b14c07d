# gdk-pixbuf's headers and facts without installing libgdk-pixbuf-2.0-dev.
#
# Debian's libgdk-pixbuf-2.0-dev depends on libtiff-dev, which depends on the
# development package of another JBIG library, which this project must never
# install. So the package's file is fetched and unpacked into the build tree
# (apt-get download + dpkg-deb -x; nothing is installed), as
# cmake/TiffFromRuntime.cmake does for libtiff: its headers and the facts of
# its gdk-pixbuf-2.0.pc (module folder, binary version, the loader query
# program) are read from there, and the loader links the runtime
# libgdk_pixbuf-2.0.so.0 the system has. GLib's headers come from
# libglib2.0-dev, which pulls in no JBIG package.
#
# Defines the imported target GdkPixbuf::GdkPixbuf (with GLib's flags) and
#   JBIG_GDK_PIXBUF_BINARY_VERSION  e.g. 2.10.0
#   JBIG_GDK_PIXBUF_MODULEDIR       the system's loader folder
#   JBIG_GDK_PIXBUF_QUERY_LOADERS   gdk-pixbuf-query-loaders
# or sets JBIG_GDK_PIXBUF_FOUND to FALSE with a message saying what is missing.
set(JBIG_GDK_PIXBUF_FOUND FALSE)
if(TARGET GdkPixbuf::GdkPixbuf)
  set(JBIG_GDK_PIXBUF_FOUND TRUE)
  return()
endif()

find_package(PkgConfig QUIET)
if(NOT PKG_CONFIG_FOUND)
  message(STATUS "gdk-pixbuf loader: pkg-config not found")
  return()
endif()
pkg_check_modules(JBIG_GLIB QUIET IMPORTED_TARGET gobject-2.0 gio-2.0 gmodule-no-export-2.0)
if(NOT JBIG_GLIB_FOUND)
  message(STATUS "gdk-pixbuf loader: GLib's headers not found (libglib2.0-dev)")
  return()
endif()
find_library(JBIG_GDK_PIXBUF_RUNTIME NAMES libgdk_pixbuf-2.0.so.0)
if(NOT JBIG_GDK_PIXBUF_RUNTIME)
  message(STATUS "gdk-pixbuf loader: the runtime libgdk_pixbuf-2.0.so.0 not found")
  return()
endif()

include(${CMAKE_SOURCE_DIR}/cmake/UnpackPackageFile.cmake)
set(_gp_root "${CMAKE_BINARY_DIR}/_deps/gdk-pixbuf-headers")
file(GLOB_RECURSE _gp_pc "${_gp_root}/usr/lib/*/gdk-pixbuf-2.0.pc")
if(NOT _gp_pc)
  jbig_unpack_package_file(libgdk-pixbuf-2.0-dev "${_gp_root}" _unpack_error)
  if(_unpack_error)
    message(STATUS "gdk-pixbuf loader: ${_unpack_error}")
    return()
  endif()
  file(GLOB_RECURSE _gp_pc "${_gp_root}/usr/lib/*/gdk-pixbuf-2.0.pc")
endif()
file(GLOB_RECURSE _gp_h "${_gp_root}/usr/include/gdk-pixbuf-2.0/gdk-pixbuf/gdk-pixbuf.h")
if(NOT _gp_pc OR NOT _gp_h)
  message(STATUS "gdk-pixbuf loader: gdk-pixbuf.h or gdk-pixbuf-2.0.pc missing in ${_gp_root}")
  return()
endif()
list(GET _gp_pc 0 _gp_pc)

# The .pc file's variables, with ${...} references resolved in file order.
file(STRINGS "${_gp_pc}" _gp_lines REGEX "^[A-Za-z_]+=")
foreach(_line IN LISTS _gp_lines)
  string(REGEX MATCH "^([A-Za-z_]+)=(.*)$" _m "${_line}")
  set(_key "${CMAKE_MATCH_1}")
  set(_value "${CMAKE_MATCH_2}")
  string(REGEX MATCHALL "\\$\\{[A-Za-z_]+\\}" _refs "${_value}")
  foreach(_ref IN LISTS _refs)
    string(REGEX REPLACE "^\\$\\{(.*)\\}$" "\\1" _name "${_ref}")
    string(REPLACE "${_ref}" "${_gp_pc_${_name}}" _value "${_value}")
  endforeach()
  set(_gp_pc_${_key} "${_value}")
endforeach()
set(JBIG_GDK_PIXBUF_BINARY_VERSION "${_gp_pc_gdk_pixbuf_binary_version}")
set(JBIG_GDK_PIXBUF_MODULEDIR "${_gp_pc_gdk_pixbuf_moduledir}")
set(JBIG_GDK_PIXBUF_QUERY_LOADERS "${_gp_pc_gdk_pixbuf_query_loaders}")
if(NOT JBIG_GDK_PIXBUF_BINARY_VERSION OR NOT JBIG_GDK_PIXBUF_MODULEDIR)
  message(STATUS "gdk-pixbuf loader: ${_gp_pc} names no module folder")
  return()
endif()

add_library(GdkPixbuf::GdkPixbuf UNKNOWN IMPORTED)
set_target_properties(GdkPixbuf::GdkPixbuf PROPERTIES
  IMPORTED_LOCATION "${JBIG_GDK_PIXBUF_RUNTIME}"
  INTERFACE_INCLUDE_DIRECTORIES "${_gp_root}/usr/include/gdk-pixbuf-2.0"
  INTERFACE_LINK_LIBRARIES PkgConfig::JBIG_GLIB)
set(JBIG_GDK_PIXBUF_FOUND TRUE)
message(STATUS "gdk-pixbuf loader: headers unpacked into ${_gp_root}, runtime ${JBIG_GDK_PIXBUF_RUNTIME}, "
  "loaders ${JBIG_GDK_PIXBUF_MODULEDIR}")
