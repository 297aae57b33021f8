# Read by cpack: the package's Depends line. The libraries come from what the
# executables and the terminal module link, as dpkg-shlibdeps names them; the
# companion server needs Node.js, which the package does not bring. (CPack's
# own lookup runs `file` once for every installed file, and the server's
# modules make that thousands of runs: minutes of a `make test`.)
set(orvex_work ${CPACK_ORVEX_WORK_DIR}/shlibdeps)
file(REMOVE_RECURSE ${orvex_work})
file(WRITE ${orvex_work}/debian/control "")
# Its warnings (the module's symbols that Node.js itself provides, files
# looked at outside a package tree) are shown only when it fails.
execute_process(
  COMMAND dpkg-shlibdeps -O ${CPACK_ORVEX_LINKED_FILES}
  WORKING_DIRECTORY ${orvex_work}
  OUTPUT_VARIABLE orvex_shlibs
  ERROR_VARIABLE orvex_warnings
  RESULT_VARIABLE orvex_status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT orvex_status EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${orvex_warnings}")
endif()
string(REGEX REPLACE "^.*Depends=" "" orvex_shlibs "${orvex_shlibs}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nodejs (>= 20), ${orvex_shlibs}")
