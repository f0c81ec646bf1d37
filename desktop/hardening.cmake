# Debian's hardening for the programs the package ships: the flags dpkg-buildflags gives with
# hardening=+all on Debian 12 (stack protector, _FORTIFY_SOURCE, format checks, full RELRO with BIND_NOW,
# PIE), set by the build itself, so that every build of these programs, the package's and a plain
# `cmake --install`, carries them.
#
#   zvk_harden_program(<target>)
#
# <target> (an executable, a shared library or a module) links with full RELRO (and as a PIE when it is
# an executable); it and every static library of this build it links, directly or through another one,
# compile with the stack protector and _FORTIFY_SOURCE. So the code of a shipped program is hardened
# wherever it is compiled, and nothing else: the tests and benchmarks keep their short build and their
# lazy binding, and libraries only tests link (the headless backend) stay as they are.
#
# Only optimised configurations take it, as _FORTIFY_SOURCE works only with optimisation (glibc warns,
# and warnings are errors, without it), and never the sanitizer or fuzz builds: the fortified variants of
# the string and memory functions bypass the sanitizers' interceptors.

set(zvk_hardening_configs Release,RelWithDebInfo,MinSizeRel)

function(_zvk_harden_compile target)
  get_property(done TARGET ${target} PROPERTY ZVK_HARDENED)
  if(done)
    return()
  endif()
  set_property(TARGET ${target} PROPERTY ZVK_HARDENED ON)
  # _FORTIFY_SOURCE is undefined first: one the compiler or CPPFLAGS predefines would be redefined.
  set(flags -fstack-protector-strong -Wformat -Werror=format-security -Wdate-time -U_FORTIFY_SOURCE
            -D_FORTIFY_SOURCE=2)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:${zvk_hardening_configs}>:${flags}>")

  # What a static library links reaches the program too; its private links appear as $<LINK_ONLY:...>.
  get_target_property(linked ${target} LINK_LIBRARIES)
  get_target_property(passed_on ${target} INTERFACE_LINK_LIBRARIES)
  list(APPEND linked ${passed_on})
  list(TRANSFORM linked REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1")
  foreach(library IN LISTS linked)
    if(NOT TARGET ${library})
      continue()
    endif()
    get_target_property(imported ${library} IMPORTED)
    get_target_property(type ${library} TYPE)
    if(NOT imported AND type STREQUAL "STATIC_LIBRARY")
      _zvk_harden_compile(${library})
    endif()
  endforeach()
endfunction()

function(zvk_harden_program target)
  if(ZVK_SANITIZE OR ZVK_FUZZ)
    return()
  endif()
  _zvk_harden_compile(${target})
  target_link_options(${target} PRIVATE $<$<CONFIG:${zvk_hardening_configs}>:LINKER:-z,relro,-z,now>)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE ON)
    target_link_options(${target} PRIVATE $<$<CONFIG:${zvk_hardening_configs}>:-pie>)
  endif()
endfunction()
