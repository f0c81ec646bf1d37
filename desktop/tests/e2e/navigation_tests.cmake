# End-to-end tests of the navigation policy (navigation_test.js): the real client against the sample
# platform, with a stand-in default browser in the test's XDG folders. Included by this folder's
# CMakeLists.txt after client_tests.cmake, whose x_window_tool, artifacts folder and test function these
# tests share.
set(zvk_navigation_e2e_tests nav-leave nav-redirect nav-new-window nav-frame nav-title route-base nav-nothing-sent
    nav-dead-host nav-unreachable nav-data-stays nav-refused-then-frame)
zvk_add_client_e2e_tests(e2e_ ${CMAKE_CURRENT_SOURCE_DIR}/navigation_test.js ${zvk_navigation_e2e_tests})
# The sign-in starts that move on to a foreign HTTPS page (by a redirect, a script or a refresh): that
# page is served by the test with a certificate of the test authority (update_tests.cmake makes it), so
# the client built with the test trust runs it.
foreach(id nav-signin-redirect nav-signin-script)
  add_test(NAME e2e_${id}
           COMMAND ${zvk_display_wrapper} $<TARGET_FILE:subreaper> ${ZVK_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/navigation_test.js)
  set_tests_properties(e2e_${id} PROPERTIES
    LABELS e2e
    TIMEOUT 240
    ENVIRONMENT "ZVK_E2E_ONLY=${id};ZVK_E2E_CLIENT=$<TARGET_FILE:zvk-quorvel-test-trust>;ZVK_E2E_TEST_TRUST=${CMAKE_CURRENT_BINARY_DIR}/test-trust;ZVK_E2E_X_WINDOW_TOOL=$<TARGET_FILE:x_window_tool>;ZVK_E2E_ARTIFACTS=${zvk_e2e_artifacts}")
endforeach()
