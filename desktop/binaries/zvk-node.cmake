# "zvk-node": the Node.js runtime that the desktop engine host starts from beside the executable. The
# client ships the system's node under that name, as a symbolic link to it, so that the system's updates
# of node reach the engine: in the build folder to the node found here; in an install to the same node,
# or to the one $ZVK_INSTALLED_NODE names when `cmake --install` runs (desktop/packaging, scripts/package).
find_program(ZVK_NODE_EXECUTABLE node)

function(zvk_place_node_beside target)
  if(NOT ZVK_NODE_EXECUTABLE)
    message(FATAL_ERROR "Node.js (node) is needed beside ${target} as zvk-node")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${ZVK_NODE_EXECUTABLE} $<TARGET_FILE_DIR:${target}>/zvk-node
    COMMENT "Placing zvk-node beside ${target}"
    VERBATIM)
endfunction()
