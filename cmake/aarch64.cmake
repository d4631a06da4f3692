# The static aarch64 preamble: this source tree built again in
# build/aarch64 with the cross toolchain against the aarch64 musl, only the
# sxpak target. Installed (stripped) as lib/sxpak/aarch64/sxpak for `sxpak -p`.
include(ExternalProject)

find_program(SXPAK_AARCH64_CXX aarch64-linux-gnu-g++)
find_program(SXPAK_AARCH64_STRIP aarch64-linux-gnu-strip)
if(NOT SXPAK_AARCH64_CXX OR NOT SXPAK_AARCH64_STRIP)
  message(FATAL_ERROR
    "SXPAK_AARCH64 is on but the aarch64 cross compiler is missing.\n"
    "Install the Debian package g++-aarch64-linux-gnu:\n"
    "    apt-get install g++-aarch64-linux-gnu\n"
    "or configure with -DSXPAK_AARCH64=OFF.")
endif()
# The sub-build configures only when built: check its C library here, so
# that a missing one stops this configure and not a later build.
get_filename_component(sxpak_aarch64_musl_lib ${SXPAK_AARCH64_MUSL_SPECS} DIRECTORY)
if(NOT EXISTS ${SXPAK_AARCH64_MUSL_SPECS} OR NOT EXISTS ${sxpak_aarch64_musl_lib}/libc.a
   OR NOT EXISTS /usr/include/aarch64-linux-musl/stdio.h)
  message(FATAL_ERROR
    "SXPAK_AARCH64 is on but the aarch64 musl is missing: the aarch64 preamble is "
    "built static against musl, never against glibc.\n"
    "Install the Debian package musl-dev:arm64 (a multiarch package):\n"
    "    dpkg --add-architecture arm64 && apt-get update && apt-get install musl-dev:arm64\n"
    "or configure with -DSXPAK_AARCH64=OFF.")
endif()

set(SXPAK_AARCH64_DIR ${PROJECT_BINARY_DIR}/aarch64)
set(SXPAK_AARCH64_EXECUTABLE ${SXPAK_AARCH64_DIR}/sxpak)
set(SXPAK_AARCH64_STRIPPED ${SXPAK_AARCH64_DIR}/sxpak.stripped)

# Under make, $(MAKE) shares the parent's job slots.
if(CMAKE_GENERATOR MATCHES "Makefiles")
  set(sxpak_aarch64_build_command $(MAKE) sxpak)
else()
  set(sxpak_aarch64_build_command ${CMAKE_COMMAND} --build <BINARY_DIR> --target sxpak)
endif()

ExternalProject_Add(sxpak_aarch64_build
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${SXPAK_AARCH64_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/aarch64-linux-gnu.cmake
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DSXPAK_TESTS=OFF -DSXPAK_BENCH=OFF
    -DSXPAK_MUSL_SPECS=${SXPAK_AARCH64_MUSL_SPECS}
  BUILD_COMMAND ${sxpak_aarch64_build_command}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS ${SXPAK_AARCH64_EXECUTABLE})

add_custom_command(OUTPUT ${SXPAK_AARCH64_STRIPPED}
  COMMAND ${SXPAK_AARCH64_STRIP} -o ${SXPAK_AARCH64_STRIPPED} ${SXPAK_AARCH64_EXECUTABLE}
  DEPENDS ${SXPAK_AARCH64_EXECUTABLE} sxpak_aarch64_build
  COMMENT "Stripping the aarch64 preamble")
add_custom_target(sxpak_aarch64 ALL DEPENDS ${SXPAK_AARCH64_STRIPPED})

install(PROGRAMS ${SXPAK_AARCH64_STRIPPED}
  DESTINATION lib/sxpak/aarch64 RENAME sxpak)
