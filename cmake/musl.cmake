# Options that build one target as a static executable against musl with
# g++: the host's g++ on x86-64, the cross g++-aarch64-linux-gnu on aarch64
# (cmake/aarch64-linux-gnu.cmake). The C++ parts used are header-only, so
# libstdc++'s headers serve and no C++ runtime is linked: the target links
# with the C driver, and any stray reference into libstdc++ fails at link time.
#
#   sxpak_link_musl(TARGET)
#
# Needs the Debian packages musl-tools and musl-dev on x86-64; musl-dev:arm64
# (a multiarch package: dpkg --add-architecture arm64) for aarch64.

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(sxpak_musl_triple x86_64-linux-musl)
  set(sxpak_musl_packages "packages musl-tools and musl-dev")
  set(sxpak_musl_install "apt-get install musl-tools musl-dev")
  set(sxpak_musl_what "The sxpak executable is")
  set(sxpak_musl_else "or configure with -DSXPAK_DYNAMIC=ON for an executable that needs this "
    "machine's C library (archives it builds then run only where that library is).")
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(sxpak_musl_triple aarch64-linux-musl)
  set(sxpak_musl_packages "package musl-dev:arm64")
  set(sxpak_musl_install "dpkg --add-architecture arm64 && apt-get update && apt-get install musl-dev:arm64")
  set(sxpak_musl_what "The aarch64 preamble is")
  set(sxpak_musl_else "or configure with -DSXPAK_AARCH64=OFF for no aarch64 preamble.")
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT sxpak_musl_triple)
  message(FATAL_ERROR "The musl build needs g++ on x86-64 or the aarch64 cross g++; use -DSXPAK_DYNAMIC=ON with ${CMAKE_CXX_COMPILER_ID} on ${CMAKE_SYSTEM_PROCESSOR}.")
endif()

set(SXPAK_MUSL_ROOT_INCLUDE /usr/include/${sxpak_musl_triple} CACHE PATH "musl's include directory")
set(SXPAK_MUSL_SPECS /usr/lib/${sxpak_musl_triple}/musl-gcc.specs CACHE FILEPATH "musl's gcc specs file")

set(sxpak_musl_found TRUE)
if(NOT EXISTS ${SXPAK_MUSL_SPECS} OR NOT EXISTS ${SXPAK_MUSL_ROOT_INCLUDE}/stdio.h)
  set(sxpak_musl_found FALSE)
endif()
if(sxpak_musl_triple STREQUAL "x86_64-linux-musl")
  find_program(SXPAK_MUSL_GCC musl-gcc)
  if(NOT SXPAK_MUSL_GCC)
    set(sxpak_musl_found FALSE)
  endif()
endif()
if(NOT sxpak_musl_found)
  message(FATAL_ERROR
    "${sxpak_musl_what} built static against musl, which is not installed.\n"
    "Install the Debian ${sxpak_musl_packages}:\n"
    "    ${sxpak_musl_install}\n"
    ${sxpak_musl_else})
endif()

# libstdc++'s directories and the compiler's own headers, in the compiler's
# order, then musl's in place of the C library's headers (the cross
# compiler's glibc ones included).
set(SXPAK_MUSL_COMPILE_OPTIONS -nostdinc)
foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
  if(dir MATCHES "/c\\+\\+/" OR dir MATCHES "/gcc(-cross)?/.*/include(-fixed)?$")
    list(APPEND SXPAK_MUSL_COMPILE_OPTIONS "SHELL:-isystem ${dir}")
  endif()
endforeach()
list(APPEND SXPAK_MUSL_COMPILE_OPTIONS "SHELL:-isystem ${SXPAK_MUSL_ROOT_INCLUDE}"
  # libstdc++'s OS header tests the glibc version with this macro.
  "-D__GLIBC_PREREQ(major,minor)=0")

function(sxpak_link_musl target)
  target_compile_options(${target} PRIVATE ${SXPAK_MUSL_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE -specs=${SXPAK_MUSL_SPECS} -static)
  # musl's static start-up never write-protects a RELRO segment, and aligning
  # one to aarch64's 64 KiB page would pad the file by up to that much.
  if(sxpak_musl_triple STREQUAL "aarch64-linux-musl")
    target_link_options(${target} PRIVATE -Wl,-z,norelro)
  endif()
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
endfunction()
