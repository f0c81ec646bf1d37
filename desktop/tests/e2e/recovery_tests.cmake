# Crash recovery against the real client (recovery_test.js), each scenario in a display and bus of its
# own, under the subreaper: a relaunched client and its supervisor are nobody's children once their
# parent is gone, and they must not outlive the test. Included by this folder's CMakeLists.txt, after
# client_tests.cmake.
foreach(id relaunch crash-loop signals supervisor-lost supervisor-lost-busy)
  add_test(NAME e2e_recovery_${id}
           COMMAND ${zvk_display_wrapper} $<TARGET_FILE:subreaper> ${ZVK_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/recovery_test.js)
  set_tests_properties(e2e_recovery_${id} PROPERTIES
    LABELS e2e
    TIMEOUT 300
    ENVIRONMENT "ZVK_E2E_ONLY=${id};ZVK_E2E_CLIENT=$<TARGET_FILE:zvk-quorvel>;ZVK_E2E_ARTIFACTS=${zvk_e2e_artifacts}")
endforeach()

# The torn-write stress test: kills of the client and its supervisor while they write. CI runs it with a
# small count; by hand: -DZVK_STRESS_KILLS=200. It prints the seed of its kill moments; a run with
# ZVK_STRESS_SEED=<seed> in ctest's environment kills at the same moments again.
set(ZVK_STRESS_KILLS 20 CACHE STRING "Kills in the crash-recovery torn-write stress test")
add_test(NAME e2e_recovery_torn-writes
         COMMAND ${zvk_display_wrapper} $<TARGET_FILE:subreaper> ${ZVK_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/recovery_test.js)
set_tests_properties(e2e_recovery_torn-writes PROPERTIES
  LABELS "e2e;stress"
  TIMEOUT 3600
  ENVIRONMENT "ZVK_E2E_ONLY=torn-writes;ZVK_STRESS_KILLS=${ZVK_STRESS_KILLS};ZVK_E2E_CLIENT=$<TARGET_FILE:zvk-quorvel>;ZVK_E2E_ARTIFACTS=${zvk_e2e_artifacts}")
