# The Linux counterpart of the Windows resources: the executable with zvk-node beside it, the .desktop
# entry that makes the client the handler of zvk-quorvel:// links, the icons in the hicolor theme, the
# AppStream metainfo and the manual page. Whatever names an installed path (the desktop entry's Exec
# line, the bin/ link, the zvk-node link) is made when `cmake --install` runs, from the prefix given
# then, below $DESTDIR, and goes into install_manifest.txt like every other installed file.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/../binaries/zvk-node.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../hardening.cmake)

# zvk_install_client(<executable> [BESIDE <target>...])
#   The executable and every BESIDE target (a module or library it loads from its own folder) go to
#   <libdir>/zvk-quorvel; a BESIDE target is built whenever the package files are. Every installed
#   program takes Debian's hardening (hardening.cmake).
function(zvk_install_client target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "BESIDE")
  foreach(program ${target} ${arg_BESIDE} zvk_shell_web_process)
    zvk_harden_program(${program})
  endforeach()
  set(app_dir ${CMAKE_INSTALL_LIBDIR}/zvk-quorvel)
  install(TARGETS ${target} RUNTIME DESTINATION ${app_dir})
  if(arg_BESIDE)
    install(TARGETS ${arg_BESIDE} RUNTIME DESTINATION ${app_dir} LIBRARY DESTINATION ${app_dir})
  endif()
  # The client looks for its web-process module in this folder beside itself.
  install(TARGETS zvk_shell_web_process LIBRARY DESTINATION ${app_dir}/web-process)
  # What scripts/package builds before it installs: every installed target and nothing else.
  add_custom_target(zvk_package_files)
  add_dependencies(zvk_package_files ${target} zvk_shell_web_process ${arg_BESIDE})

  set(packaging ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  set(icons ${packaging}/../icons)
  foreach(pair "16x16.png;16x16" "24x24.png;24x24" "32x32.png;32x32" "48x48.png;48x48" "64x64.png;64x64"
               "128x128.png;128x128" "128x128@2x.png;256x256" "icon.png;512x512")
    list(GET pair 0 file)
    list(GET pair 1 size)
    install(FILES ${icons}/${file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
            RENAME com.zvkquorvel.desktop.png)
  endforeach()
  install(FILES ${packaging}/com.zvkquorvel.desktop.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The manual page, compressed without a time stamp so that the same page gives the same bytes.
  set(man_page ${CMAKE_CURRENT_BINARY_DIR}/zvk-quorvel.1.gz)
  add_custom_command(OUTPUT ${man_page}
    COMMAND gzip -9 -n -c ${packaging}/zvk-quorvel.1 > ${man_page}
    DEPENDS ${packaging}/zvk-quorvel.1
    COMMENT "Compressing the manual page")
  add_custom_target(zvk_man_page ALL DEPENDS ${man_page})
  add_dependencies(zvk_package_files zvk_man_page)
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The install-time part: the paths are known only once the prefix is.
  set(ZVK_INSTALL_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(ZVK_INSTALL_APPDIR ${app_dir})
  set(ZVK_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR})
  set(ZVK_INSTALL_STAGE ${CMAKE_CURRENT_BINARY_DIR}/install-time)
  set(ZVK_DESKTOP_ENTRY_TEMPLATE ${packaging}/com.zvkquorvel.desktop.desktop.in)
  configure_file(${packaging}/install_time.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/install_time.cmake @ONLY)
  install(SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/install_time.cmake)
endfunction()
