# Nearly every source above the support library includes Asio (the runtime's coroutines) and
# nlohmann/json (commands, settings, the engine's lines), and parsing those two headers is most of a
# small source's compile. The larger targets parse them once, into a precompiled header of their own:
#
#   zvk_precompile_common_headers(<target> [TESTS])   TESTS adds GoogleTest, for a test executable
#
# Only unoptimised builds (the sanitizer build) use one: against a precompiled header GCC 12 inlines
# std::string differently and reports false array-bounds overflows in optimised sources. A precompiled
# header also lets a source compile that forgot one of these includes; the release build catches that.
option(ZVK_PRECOMPILE_HEADERS "Precompile Asio, nlohmann/json and GoogleTest for the larger targets of a debug build" ON)

function(zvk_precompile_common_headers target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TESTS" "" "")
  if(NOT ZVK_PRECOMPILE_HEADERS OR NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  set(headers <asio.hpp> <nlohmann/json.hpp>)
  if(arg_TESTS)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
