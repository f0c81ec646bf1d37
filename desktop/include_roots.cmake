# The layers are enforced by the build: a library's include path holds its own folder of desktop/src and
# the public folders of the libraries it links, nothing else, so an include of a library that a target
# does not link (an include up the layers) fails to compile.
#
# Each root is a folder of symbolic links under the build tree:
#   include_roots/<target>/private/<folder>  the whole folder, for the library's own sources (PRIVATE)
#   include_roots/<target>/public/<folder>   what others may include (PUBLIC): every entry of the folder
#                                            but those named in EXCLUDE, or only the HEADERS named
#
#   zvk_include_root(<target> <folder> [HEADERS <file>...] [EXCLUDE <entry>...])
#
# An EXCLUDE entry may lie deeper in the folder (plugins/updater, a library of its own).
#
# <folder> is relative to desktop/src (shell, shell/gtk, engine ...). Tests that check a library's
# internals add its private root with zvk_include_private_root(<test target> <library>).

# Links the entries of <source> into <destination>, but those in <exclude> (relative to <source>); a
# folder that holds an excluded entry is made a folder of its own links.
function(_zvk_link_entries source destination exclude)
  file(MAKE_DIRECTORY ${destination})
  file(GLOB entries CONFIGURE_DEPENDS RELATIVE ${source} ${source}/*)
  foreach(entry ${entries})
    if(entry IN_LIST exclude OR entry STREQUAL "CMakeLists.txt" OR entry MATCHES "\\.(cpp|cmake)$")
      continue()
    endif()
    set(inner "")
    foreach(excluded ${exclude})
      if(excluded MATCHES "^${entry}/(.+)$")
        list(APPEND inner ${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(inner)
      _zvk_link_entries(${source}/${entry} ${destination}/${entry} "${inner}")
    else()
      file(CREATE_LINK ${source}/${entry} ${destination}/${entry} SYMBOLIC)
    endif()
  endforeach()
endfunction()

function(zvk_include_root target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "HEADERS;EXCLUDE")
  set(source ${ZVK_SOURCE_ROOT}/${folder})
  set(root ${CMAKE_BINARY_DIR}/include_roots/${target})

  get_filename_component(parent ${root}/private/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${source} ${root}/private/${folder} SYMBOLIC)

  file(REMOVE_RECURSE ${root}/public)
  if(arg_HEADERS)
    file(MAKE_DIRECTORY ${root}/public/${folder})
    foreach(header ${arg_HEADERS})
      if(NOT EXISTS ${source}/${header})
        message(FATAL_ERROR "zvk_include_root(${target}): ${folder}/${header} does not exist")
      endif()
      file(CREATE_LINK ${source}/${header} ${root}/public/${folder}/${header} SYMBOLIC)
    endforeach()
  else()
    _zvk_link_entries(${source} ${root}/public/${folder} "${arg_EXCLUDE}")
  endif()

  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}/public>
                                       PRIVATE $<BUILD_INTERFACE:${root}/private>)
  set_property(TARGET ${target} PROPERTY ZVK_PRIVATE_ROOT ${root}/private)
endfunction()

function(zvk_include_private_root target library)
  get_target_property(root ${library} ZVK_PRIVATE_ROOT)
  target_include_directories(${target} PRIVATE ${root})
endfunction()
