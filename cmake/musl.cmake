# Options that build one target as a static x86-64 executable against musl
# with the host's g++. The C++ parts used are header-only, so libstdc++'s
# headers serve and no C++ runtime is linked: the target links with the C
# driver, and any stray reference into libstdc++ fails at link time.
#
#   sxpak_link_musl(TARGET)
#
# Needs the Debian packages musl-tools and musl-dev.

set(SXPAK_MUSL_ROOT_INCLUDE /usr/include/x86_64-linux-musl CACHE PATH "musl's include directory")
set(SXPAK_MUSL_SPECS /usr/lib/x86_64-linux-musl/musl-gcc.specs CACHE FILEPATH "musl's gcc specs file")

find_program(SXPAK_MUSL_GCC musl-gcc)
if(NOT SXPAK_MUSL_GCC OR NOT EXISTS ${SXPAK_MUSL_SPECS} OR NOT EXISTS ${SXPAK_MUSL_ROOT_INCLUDE}/stdio.h)
  message(FATAL_ERROR
    "The sxpak executable is built static against musl, which is not installed.\n"
    "Install the Debian packages musl-tools and musl-dev:\n"
    "    apt-get install musl-tools musl-dev\n"
    "or configure with -DSXPAK_DYNAMIC=ON for an executable that needs this "
    "machine's C library (archives it builds then run only where that library is).")
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  message(FATAL_ERROR "The musl build needs g++ on x86-64; use -DSXPAK_DYNAMIC=ON with ${CMAKE_CXX_COMPILER_ID} on ${CMAKE_SYSTEM_PROCESSOR}.")
endif()

# libstdc++'s directories and the compiler's own headers, in the compiler's
# order, then musl's in place of the system C headers.
set(SXPAK_MUSL_COMPILE_OPTIONS -nostdinc)
foreach(dir ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES})
  if(dir MATCHES "/c\\+\\+/" OR dir MATCHES "/gcc/.*/include(-fixed)?$")
    list(APPEND SXPAK_MUSL_COMPILE_OPTIONS "SHELL:-isystem ${dir}")
  endif()
endforeach()
list(APPEND SXPAK_MUSL_COMPILE_OPTIONS "SHELL:-isystem ${SXPAK_MUSL_ROOT_INCLUDE}"
  # libstdc++'s OS header tests the glibc version with this macro.
  "-D__GLIBC_PREREQ(major,minor)=0")

function(sxpak_link_musl target)
  target_compile_options(${target} PRIVATE ${SXPAK_MUSL_COMPILE_OPTIONS})
  target_link_options(${target} PRIVATE -specs=${SXPAK_MUSL_SPECS} -static)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
endfunction()
