# The signed self-update from the sample platform's HTTPS feed (update_test.js). The client under test is
# built with test trust: a minisign key pair and a certificate authority that this build makes for itself
# when it is configured, compiled into a second executable that differs from the client only by those two
# translation units (the shipped client keeps the default key and no CA). The sample platform signs its
# package with the secret key and makes its server certificate at start with the authority's key; the
# test's own requests trust the authority through NODE_EXTRA_CA_CERTS. scripts/demo --update uses the
# same executable and folder. Included by this folder's CMakeLists.txt after client_tests.cmake.
find_program(ZVK_MINISIGN minisign REQUIRED)
find_program(ZVK_OPENSSL openssl REQUIRED)

set(zvk_test_trust ${CMAKE_CURRENT_BINARY_DIR}/test-trust)
file(MAKE_DIRECTORY ${zvk_test_trust})
# update: the key the client trusts; other: a key it does not.
foreach(name update other)
  if(NOT EXISTS ${zvk_test_trust}/${name}.sec)
    execute_process(COMMAND ${ZVK_MINISIGN} -G -W -f -p ${zvk_test_trust}/${name}.pub
                            -s ${zvk_test_trust}/${name}.sec
                    RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
    if(NOT made EQUAL 0)
      message(FATAL_ERROR "minisign could not make the test key ${name}")
    endif()
  endif()
endforeach()
# The authority lives long; the server certificates it signs live a day or two.
if(NOT EXISTS ${zvk_test_trust}/ca.key)
  execute_process(COMMAND ${ZVK_OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
                          -days 3650
                          -subj "/CN=ZVK Quorvel test authority" -addext "basicConstraints=critical,CA:TRUE"
                          -addext "keyUsage=critical,keyCertSign,cRLSign"
                          -keyout ${zvk_test_trust}/ca.key -out ${zvk_test_trust}/ca.pem
                  RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "openssl could not make the test certificate authority")
  endif()
endif()
execute_process(COMMAND base64 -w0 ${zvk_test_trust}/update.pub OUTPUT_VARIABLE zvk_test_update_key
                OUTPUT_STRIP_TRAILING_WHITESPACE)
zvk_update_key_source(${zvk_test_trust}/update_key.cpp "${zvk_test_update_key}")
zvk_tls_ca_source(${zvk_test_trust}/tls_ca.cpp ${zvk_test_trust}/ca.pem)

# Its client library sits beside it in this folder.
zvk_add_client_executable(zvk-quorvel-test-trust zvk_quorvel_test_trust_client ${zvk_test_trust}/update_key.cpp
                          ${zvk_test_trust}/tls_ca.cpp)

foreach(id update-install update-bad-signature)
  add_test(NAME e2e_${id}
           COMMAND ${zvk_display_wrapper} $<TARGET_FILE:subreaper> ${ZVK_NODE}
                   ${CMAKE_CURRENT_SOURCE_DIR}/update_test.js)
  set_tests_properties(e2e_${id} PROPERTIES
    LABELS e2e
    TIMEOUT 240
    ENVIRONMENT "ZVK_E2E_ONLY=${id};ZVK_E2E_CLIENT=$<TARGET_FILE:zvk-quorvel-test-trust>;ZVK_E2E_TEST_TRUST=${zvk_test_trust};ZVK_E2E_MINISIGN=${ZVK_MINISIGN};NODE_EXTRA_CA_CERTS=${zvk_test_trust}/ca.pem;ZVK_E2E_ARTIFACTS=${zvk_e2e_artifacts}")
endforeach()
