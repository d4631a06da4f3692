# Installation of the manual page and the Debian package.
# The executable installs itself (src/CMakeLists.txt), the aarch64 preamble
# too (cmake/aarch64.cmake); GNUInstallDirs is included by the top-level file
# before this one.

# The manual page goes in gzipped, as Debian wants it; -n keeps the bytes
# free of the build's time and name.
find_program(SXPAK_GZIP gzip)
if(SXPAK_GZIP)
  set(SXPAK_MANPAGE_GZ ${PROJECT_BINARY_DIR}/sxpak.1.gz)
  add_custom_command(OUTPUT ${SXPAK_MANPAGE_GZ}
    COMMAND ${SXPAK_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/docs/sxpak.1 > ${SXPAK_MANPAGE_GZ}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/sxpak.1
    COMMENT "Compressing the manual page")
  add_custom_target(sxpak_manpage ALL DEPENDS ${SXPAK_MANPAGE_GZ})
  install(FILES ${SXPAK_MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/sxpak.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The licence, as Debian's machine-readable copyright file: the text of
# LICENSE, each line indented and blank lines written " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE sxpak_license)
string(STRIP "${sxpak_license}" sxpak_license)
string(REGEX REPLACE "\n\n" "\n.\n" sxpak_license "${sxpak_license}")
string(REGEX REPLACE "\n" "\n " sxpak_license "${sxpak_license}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: sxpak\n"
  "Upstream-Contact: sxpak developers <sxpak@users.invalid>\n\n"
  "Files: *\n"
  "Copyright: 2026 The sxpak developers\n"
  "License: MIT\n ${sxpak_license}\n")
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/sxpak)

set(CPACK_PACKAGE_NAME "sxpak")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The sxpak developers")
set(CPACK_PACKAGE_CONTACT "sxpak developers <sxpak@users.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "build and unpack self-extracting archives")
set(CPACK_PACKAGE_DESCRIPTION
    "sxpak packs files into a self-extracting archive: an executable that\n\
unpacks its payload into an extract command (such as tar) and then runs a\n\
run command (such as a post-install script). It compresses with its own\n\
DEFLATE encoder into gzip members, can check before unpacking that the\n\
target filesystem has room, and lists, tests and unpacks archives without\n\
running them.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "sxpak")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME "sxpak")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The executable is also the preamble of every archive. The release build is
# static and needs nothing; a build asked for with SXPAK_DYNAMIC needs libc6.
if(SXPAK_LINK STREQUAL "dynamic")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()
find_program(SXPAK_DPKG dpkg)
if(SXPAK_DPKG)
  execute_process(COMMAND ${SXPAK_DPKG} --print-architecture
                  OUTPUT_VARIABLE SXPAK_DEB_ARCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET)
endif()
if(SXPAK_DEB_ARCH)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${SXPAK_DEB_ARCH}")
  set(CPACK_GENERATOR "DEB")
endif()

set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build[^/]*/" "/_build[^/]*/" "/fuzz/corpus-work/")

include(CPack)
