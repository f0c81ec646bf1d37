# End-to-end tests of the tray, external links and notifications (tray_links_notifications_test.js): the
# real client under Xvfb with a private session bus, where stand-ins own the tray host's and the
# notification server's bus names (fixtures/dbus_stand_ins.py, run by Debian's python3 with gi) and a
# stand-in browser is the default for http in the test's XDG folders. Included by this folder's
# CMakeLists.txt after client_tests.cmake, whose x_window_tool, artifacts folder and test function these
# tests share.
set(zvk_tray_e2e_tests tray-menu tray-menu-from-file tray-quit tray-tooltip notification notification-plain browser)
zvk_add_client_e2e_tests(e2e_ ${CMAKE_CURRENT_SOURCE_DIR}/tray_links_notifications_test.js ${zvk_tray_e2e_tests})
