# Fetches a Debian package's file with apt-get download and unpacks it with
# dpkg-deb -x into ROOT, without installing it: the way the build takes the
# headers of development packages that must not be installed here (their
# dependencies bring a JBIG library). ERROR_VAR is set to the empty string on
# success, to the reason otherwise; the caller decides whether that is fatal.
function(jbig_unpack_package_file PACKAGE ROOT ERROR_VAR)
  file(MAKE_DIRECTORY "${ROOT}/download")
  execute_process(COMMAND apt-get download ${PACKAGE}
    WORKING_DIRECTORY "${ROOT}/download"
    RESULT_VARIABLE _dl_rc OUTPUT_QUIET ERROR_VARIABLE _dl_err)
  file(GLOB _debs "${ROOT}/download/${PACKAGE}_*.deb")
  if(NOT _debs)
    string(CONCAT _why "could not fetch ${PACKAGE}'s package file for its headers "
      "(apt-get download ${PACKAGE}: ${_dl_err}); run apt-get update first")
    set(${ERROR_VAR} "${_why}" PARENT_SCOPE)
    return()
  endif()
  list(GET _debs 0 _deb)
  execute_process(COMMAND dpkg-deb -x "${_deb}" "${ROOT}" RESULT_VARIABLE _x_rc)
  if(NOT _x_rc EQUAL 0)
    set(${ERROR_VAR} "dpkg-deb -x ${_deb} failed" PARENT_SCOPE)
    return()
  endif()
  set(${ERROR_VAR} "" PARENT_SCOPE)
endfunction()
