# End-to-end tests of the navigation policy (navigation_test.js): the real client against the sample
# platform, with a stand-in default browser in the test's XDG folders. Included by this folder's
# CMakeLists.txt after client_tests.cmake, whose x_window_tool, artifacts folder and test function these
# tests share.
set(zvk_navigation_e2e_tests nav-leave nav-redirect nav-new-window nav-frame nav-title route-base)
zvk_add_client_e2e_tests(e2e_ ${CMAKE_CURRENT_SOURCE_DIR}/navigation_test.js ${zvk_navigation_e2e_tests})
