# Nearly every source above the support library includes Asio (the runtime's coroutines) and
# nlohmann/json (commands, settings, the engine's lines), and parsing those two headers is most of a
# small source's compile. The larger targets parse them once, into a precompiled header:
#
#   zvk_precompile_common_headers(<target> [TESTS] [OWN])
#
# TESTS adds GoogleTest, for test code. OWN gives the target a precompiled header of its own, for a
# target compiled with options of its own (GTK's -pthread defines _REENTRANT), or test code compiled
# position-independent as a library's is (a harness that executables share).
#
# The header is compiled once a tree, not once a target: the libraries share one, the test executables
# another, each owned by a target that compiles it alone (zvk_common_headers, zvk_common_test_headers).
# GCC takes a precompiled header only from a compile with the same code generation and debug options,
# and a mismatch fails the build (-Winvalid-pch, as an error), so the owner is made with its users' flags:
# it is created in the directory of the first target to use it, position-independent like a library or
# like an executable, and with the macros that change the headers (Asio's) and nothing else, since a
# precompiled header's macros reach every source that uses it.
#
# Only unoptimised builds (the sanitizer build) use one: against a precompiled header GCC 12 inlines
# std::string differently and reports false array-bounds overflows in optimised sources. A precompiled
# header also lets a source compile that forgot one of these includes; the release build catches that.
option(ZVK_PRECOMPILE_HEADERS "Precompile Asio, nlohmann/json and GoogleTest for the larger targets of a debug build" ON)

set(_zvk_common_headers <asio.hpp> <nlohmann/json.hpp>)
set(_zvk_common_test_headers ${_zvk_common_headers} <gtest/gtest.h>)

function(_zvk_common_headers_owner owner tests)
  set(source ${CMAKE_BINARY_DIR}/${owner}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "")
  add_library(${owner} OBJECT ${source})
  set(headers ${_zvk_common_headers})
  target_include_directories(${owner} SYSTEM PRIVATE ${ZVK_ASIO_INCLUDE_DIR})
  target_compile_definitions(${owner} PRIVATE $<TARGET_PROPERTY:zvk_shell,INTERFACE_COMPILE_DEFINITIONS>)
  target_link_libraries(${owner} PRIVATE nlohmann_json::nlohmann_json)
  if(tests)
    set(headers ${_zvk_common_test_headers})
    target_link_libraries(${owner} PRIVATE GTest::gtest)
    # An object library is compiled as a library's code is (-fPIC); the test executables' is -fPIE.
    set_target_properties(${owner} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${owner} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  target_precompile_headers(${owner} PRIVATE ${headers})
endfunction()

function(zvk_precompile_common_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TESTS;OWN" "" "")
  if(NOT ZVK_PRECOMPILE_HEADERS OR NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  set(owner zvk_common_headers)
  set(headers ${_zvk_common_headers})
  if(arg_TESTS)
    set(owner zvk_common_test_headers)
    set(headers ${_zvk_common_test_headers})
  endif()
  if(arg_OWN)
    target_precompile_headers(${target} PRIVATE ${headers})
    return()
  endif()
  if(NOT TARGET ${owner})
    _zvk_common_headers_owner(${owner} "${arg_TESTS}")
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
  # The header brings its macros into each source; they are the target's own too, so that GCC takes the
  # header in a target that links no Asio (the engine's services and line protocol).
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:zvk_shell,INTERFACE_COMPILE_DEFINITIONS>)
endfunction()
