# End-to-end tests of the browser sign-in (signin_test.js): the real client, a stand-in browser and the
# client's own desktop entry for its scheme in the test's XDG folders (or the session bus's open request),
# the sample platform's sign-in endpoints, and a restart that keeps the session. Included by this
# folder's CMakeLists.txt after client_tests.cmake, whose test function these tests share.
set(zvk_signin_e2e_tests signin signin-denied signin-open signin-restart)
zvk_add_client_e2e_tests(e2e_ ${CMAKE_CURRENT_SOURCE_DIR}/signin_test.js ${zvk_signin_e2e_tests})
