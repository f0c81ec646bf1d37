# The Linux counterpart of the Windows resources: the executable with zvk-node beside it, the .desktop
# entry that makes the client the handler of zvk-quorvel:// links, and the icons in the hicolor theme.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/../binaries/zvk-node.cmake)

function(zvk_install_client target)
  set(app_dir ${CMAKE_INSTALL_LIBDIR}/zvk-quorvel)
  install(TARGETS ${target} RUNTIME DESTINATION ${app_dir})
  install(TARGETS zvk_quorvel_client LIBRARY DESTINATION ${app_dir})
  # The client looks for its web-process module in this folder beside itself.
  install(TARGETS zvk_shell_web_process LIBRARY DESTINATION ${app_dir}/web-process)
  zvk_install_node(${app_dir})
  install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}\")
    file(CREATE_LINK ../${CMAKE_INSTALL_LIBDIR}/zvk-quorvel/zvk-quorvel
         \"\$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/zvk-quorvel\" SYMBOLIC)")

  set(ZVK_INSTALLED_EXECUTABLE ${CMAKE_INSTALL_FULL_LIBDIR}/zvk-quorvel/zvk-quorvel)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/com.zvkquorvel.desktop.desktop.in
                 ${CMAKE_CURRENT_BINARY_DIR}/com.zvkquorvel.desktop.desktop @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/com.zvkquorvel.desktop.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  set(icons ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../icons)
  foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256" "icon.png;512x512")
    list(GET pair 0 file)
    list(GET pair 1 size)
    install(FILES ${icons}/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
            RENAME com.zvkquorvel.desktop.png)
  endforeach()
endfunction()
