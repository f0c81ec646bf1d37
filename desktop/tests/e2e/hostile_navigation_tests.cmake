# End-to-end tests of the navigation policy against hostile pages and servers (hostile_navigation_test.js):
# the real client against the sample platform and stand-in sites of the test's own that count every
# request, with a stand-in default browser. Included after navigation_tests.cmake and update_tests.cmake,
# whose test function, X window tool and test authority these tests share.
zvk_add_client_e2e_tests(e2e_ ${CMAKE_CURRENT_SOURCE_DIR}/hostile_navigation_test.js hostile-other-site
                         hostile-leave-ways hostile-mail-frames)
# An identity provider's page over HTTPS, served by the test with a certificate of the test authority, for
# the client built with the test trust.
foreach(id hostile-history-back hostile-provider-pages)
  add_test(NAME e2e_${id}
           COMMAND ${zvk_display_wrapper} $<TARGET_FILE:subreaper> ${ZVK_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/hostile_navigation_test.js)
  set_tests_properties(e2e_${id} PROPERTIES
    LABELS e2e
    TIMEOUT 240
    ENVIRONMENT "ZVK_E2E_ONLY=${id};ZVK_E2E_CLIENT=$<TARGET_FILE:zvk-quorvel-test-trust>;ZVK_E2E_TEST_TRUST=${zvk_test_trust};ZVK_E2E_X_WINDOW_TOOL=$<TARGET_FILE:x_window_tool>;ZVK_E2E_ARTIFACTS=${zvk_e2e_artifacts}")
endforeach()
