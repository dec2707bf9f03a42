# Read by cpack (CPACK_PROJECT_CONFIG_FILE) once per generator: the Debian package's Depends
# field, the packages that CPACK_TEMPVMGI_DEPENDS names and the libraries that dpkg-shlibdeps
# finds the programs listed in CPACK_TEMPVMGI_ELF_LIST (one path a line) to need.
#
# CPack's own dpkg-shlibdeps run (CPACK_DEBIAN_PACKAGE_SHLIBDEPS) is not used because it comes
# with ldconfig calls in postinst and postrm for every shared object under /usr/lib, and the
# plug-in and the export module in /usr/lib/tempvmgi/ are no libraries of the linker's path.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()

find_program(TEMPVMGI_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT TEMPVMGI_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps is missing: the Debian package needs it for its "
                        "dependencies (Debian package dpkg-dev)")
endif()

file(STRINGS "${CPACK_TEMPVMGI_ELF_LIST}" elf_files)

# dpkg-shlibdeps wants to run where a debian/control lies; an empty one does.
string(RANDOM LENGTH 12 suffix)
set(work "${CPACK_PACKAGE_DIRECTORY}/_tempvmgi_shlibdeps.${suffix}")
file(MAKE_DIRECTORY "${work}/debian")
file(WRITE "${work}/debian/control" "")
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${TEMPVMGI_DPKG_SHLIBDEPS} -O
            ${elf_files}
    WORKING_DIRECTORY "${work}"
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
file(REMOVE_RECURSE "${work}")
if(NOT status EQUAL 0 OR NOT output MATCHES "shlibs:Depends=([^\n]+)")
    message(FATAL_ERROR "dpkg-shlibdeps found no dependencies of "
                        "${elf_files}: ${errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_TEMPVMGI_DEPENDS}, ${CMAKE_MATCH_1}")
