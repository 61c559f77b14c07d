# Install rules for the files that let C and C++ users find the module and
# the host kernel library: a CMake package (find_package(jbigfilter) giving
# jbigfilter::jbigfilter, jbigfilter::jbighost and jbigfilter::jbigcodec) and
# pkg-config files (jbigfilter; jbigcodec for the C library of jbig.h).
include(CMakePackageConfigHelpers)

set(JBIG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/jbigfilter)
install(EXPORT jbigfilterTargets NAMESPACE jbigfilter:: DESTINATION ${JBIG_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/jbigfilterConfig.cmake.in
  ${CMAKE_BINARY_DIR}/cmake/jbigfilterConfig.cmake
  INSTALL_DESTINATION ${JBIG_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/cmake/jbigfilterConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/cmake/jbigfilterConfig.cmake
  ${CMAKE_BINARY_DIR}/cmake/jbigfilterConfigVersion.cmake DESTINATION ${JBIG_CMAKE_DIR})

# The .pc file finds its prefix relative to its own place, so it stays true
# for `cmake --install --prefix ...` as well.
file(RELATIVE_PATH JBIG_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${CMAKE_CURRENT_LIST_DIR}/jbigfilter.pc.in ${CMAKE_BINARY_DIR}/cmake/jbigfilter.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/jbigcodec.pc.in ${CMAKE_BINARY_DIR}/cmake/jbigcodec.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cmake/jbigfilter.pc ${CMAKE_BINARY_DIR}/cmake/jbigcodec.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
