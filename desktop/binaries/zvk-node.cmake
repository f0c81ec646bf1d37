# "zvk-node": the Node.js runtime that the desktop engine host starts from beside the executable. The
# client ships the system's node under that name: in the build folder as a symbolic link to it, in an
# install as a copy of the real file.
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

function(zvk_install_node destination)
  file(REAL_PATH ${ZVK_NODE_EXECUTABLE} node_file)
  install(PROGRAMS ${node_file} DESTINATION ${destination} RENAME zvk-node)
endfunction()
