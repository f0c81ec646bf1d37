# End-to-end tests of the tray, external links and notifications (tray_links_notifications_test.js): the
# real client under Xvfb with a private session bus, where stand-ins own the tray host's and the
# notification server's bus names (dbus_stand_ins.py, run by Debian's python3 with gi) and a stand-in
# browser is the default for http in the test's XDG folders. Included by this folder's CMakeLists.txt
# after client_tests.cmake, whose x_window_tool and artifacts folder these tests share.
if(TARGET zvk-quorvel AND TARGET x_window_tool)
  set(zvk_tray_e2e_tests tray-menu tray-menu-from-file tray-quit tray-tooltip notification notification-plain browser)
  foreach(id ${zvk_tray_e2e_tests})
    add_test(NAME e2e_${id}
      COMMAND ${zvk_display_wrapper} ${ZVK_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/tray_links_notifications_test.js)
    set_tests_properties(e2e_${id} PROPERTIES
      LABELS e2e
      TIMEOUT 240
      ENVIRONMENT "ZVK_E2E_ONLY=${id};ZVK_E2E_CLIENT=$<TARGET_FILE:zvk-quorvel>;ZVK_E2E_X_WINDOW_TOOL=$<TARGET_FILE:x_window_tool>;ZVK_E2E_ARTIFACTS=${zvk_e2e_artifacts}")
  endforeach()
endif()
