# The client's end-to-end tests (client_test.js): the real client in a real window under Xvfb with a
# private session bus, against the sample platform (desktop/tests/fixtures/platform). Each test runs in
# its own display and bus. Included by this folder's CMakeLists.txt.
find_program(ZVK_NODE node REQUIRED)
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

add_executable(x_window_tool x_window_tool.cpp)
target_link_libraries(x_window_tool PRIVATE PkgConfig::X11)
# The reaper of whatever a client test leaves behind (a supervisor, a relaunched client).
add_executable(subreaper subreaper.cpp)

set(zvk_e2e_artifacts ${CMAKE_CURRENT_BINARY_DIR}/artifacts)
file(MAKE_DIRECTORY ${zvk_e2e_artifacts})

set(zvk_client_e2e_tests
  start settings-set route close-to-tray close-no-tray-host close-tray-host-gone quit close-quits wm-class
  cache-dir start-minimized start-minimized-off ftp iframe torn-settings settings-not-json settings-with-bom
  web-process-killed channel-folder planted-fifos exchange-route)
# One ctest test per scenario id of a node test script, each under a wrapper of its own: in a display and
# bus of its own (zvk_add_client_e2e_tests), or on a Wayland compositor and bus of its own
# (zvk_add_wayland_e2e_tests, tests named e2e_wayland_...).
function(zvk_add_e2e_tests_under wrapper name_prefix script)
  foreach(id ${ARGN})
    add_test(NAME ${name_prefix}${id} COMMAND ${wrapper} $<TARGET_FILE:subreaper> ${ZVK_NODE} ${script})
    set_tests_properties(${name_prefix}${id} PROPERTIES
      LABELS e2e
      TIMEOUT 240
      ENVIRONMENT "ZVK_E2E_ONLY=${id};ZVK_E2E_CLIENT=$<TARGET_FILE:zvk-quorvel>;ZVK_E2E_X_WINDOW_TOOL=$<TARGET_FILE:x_window_tool>;ZVK_E2E_ARTIFACTS=${zvk_e2e_artifacts}")
  endforeach()
endfunction()
function(zvk_add_client_e2e_tests name_prefix script)
  zvk_add_e2e_tests_under("${zvk_display_wrapper}" ${name_prefix} ${script} ${ARGN})
endfunction()
function(zvk_add_wayland_e2e_tests name_prefix script)
  zvk_add_e2e_tests_under("${zvk_wayland_wrapper}" ${name_prefix} ${script} ${ARGN})
  foreach(id ${ARGN})
    set_property(TEST ${name_prefix}${id} APPEND PROPERTY LABELS wayland)
  endforeach()
endfunction()
zvk_add_client_e2e_tests(e2e_client_ ${CMAKE_CURRENT_SOURCE_DIR}/client_test.js ${zvk_client_e2e_tests})
