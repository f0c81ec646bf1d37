# End-to-end tests of downloads (downloads_test.js): the real client against the sample platform, with a
# notification stand-in on the test's bus. Included by this folder's CMakeLists.txt after
# client_tests.cmake, whose x_window_tool, artifacts folder and test function these tests share.
set(zvk_download_e2e_tests download-platform download-frame)
zvk_add_client_e2e_tests(e2e_ ${CMAKE_CURRENT_SOURCE_DIR}/downloads_test.js ${zvk_download_e2e_tests})
