# The two keys the client is built with, in one place: their cache variables with the project's values,
# their checks, and the writers that compile them in. Nothing in the client reads a key at run time.

# The update-signature public key: the base64 form of a minisign public-key file. The secret half is kept
# outside the repository by whoever signs the releases.
set(ZVK_UPDATE_PUBKEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRkREMEE2RUI3NUJDRjI3OQpSV1I1OHJ4MTY2YlEvVklTdEU3TUNYUGluVFkrMTdIbFk5RDJ1RFZqYTZXL0RhTDBCL1JZRm8yaQo="
    CACHE STRING "Update-signature public key (base64 of a minisign public-key file)")

# zvk_update_key_library(NAME KEY): a library that defines zvk::update_public_key() as KEY. The client links
# the default one; a test executable that signs its own packages links one made with its own key.
function(zvk_update_key_library name key)
  # The file's length is not fixed: its comment names the key id in hex without leading zeros.
  string(LENGTH "${key}" key_length)
  math(EXPR key_rest "${key_length} % 4")
  if(NOT key_rest EQUAL 0 OR NOT key MATCHES "^[A-Za-z0-9+/]+=?=?$")
    message(FATAL_ERROR "${name}: the update public key must be base64 (a minisign public-key file)")
  endif()
  add_library(${name} STATIC ${ZVK_SOURCE_ROOT}/context/keys/update_key.cpp)
  zvk_include_root(${name} context HEADERS update_key.h)
  target_compile_definitions(${name} PRIVATE ZVK_UPDATE_PUBKEY="${key}")
endfunction()
# zvk_update_key_source(OUTPUT KEY): writes a translation unit that defines zvk::update_public_key() as KEY,
# for a test executable that compiles it in place of the default library's.
function(zvk_update_key_source output key)
  if(NOT key MATCHES "^[A-Za-z0-9+/]+=*$")
    message(FATAL_ERROR "${output}: the update public key must be base64")
  endif()
  file(CONFIGURE OUTPUT "${output}" @ONLY CONTENT [=[
#include "context/update_key.h"

namespace zvk {

std::string_view update_public_key() {
  return "@key@";
}

}  // namespace zvk
]=])
endfunction()

# The engine trust key, a build setting: the Ed25519 public key (64 lowercase hexadecimal characters) of
# the key with which the web application signs its engine manifests. The secret half of the default is
# held by whoever signs the web application's manifests, never by the repository.
set(ZVK_ENGINE_TRUST_KEY "13eda03751a54e87bf522b940c511d190c142814e0cab4b20744b65269cc88a5"
    CACHE STRING "Engine manifest trust key (Ed25519 public key, 64 lowercase hexadecimal characters)")

# Public keys whose secret halves anybody can read: those of every Ed25519 secret key kept in the
# repository (the sample platform's, the tests'), and the test keys of RFC 8032, whose secrets are
# printed in the RFC.
function(zvk_known_secret_engine_keys out)
  set(keys
      d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a
      3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c
      fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025
      278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e
      ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf)
  file(GLOB_RECURSE secret_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/desktop/*.pem ${CMAKE_SOURCE_DIR}/scripts/*.pem
       ${CMAKE_SOURCE_DIR}/src/*.pem)
  if(secret_files)
    find_program(ZVK_KEY_CHECK_NODE node)
    if(NOT ZVK_KEY_CHECK_NODE)
      message(FATAL_ERROR "Node.js (node) is needed to check ZVK_ENGINE_TRUST_KEY against the repository's keys")
    endif()
    # The public half of each file that holds an Ed25519 secret key, one per line; other files are passed over.
    set(script [=[
const crypto = require('crypto'); const fs = require('fs');
for (const file of process.argv.slice(1)) {
  let key;
  try { key = crypto.createPrivateKey(fs.readFileSync(file)); } catch { continue; }
  if (key.asymmetricKeyType !== 'ed25519') continue;
  const spki = crypto.createPublicKey(key).export({format: 'der', type: 'spki'});
  process.stdout.write(spki.subarray(spki.length - 32).toString('hex') + '\n');
}]=])
    execute_process(COMMAND ${ZVK_KEY_CHECK_NODE} -e "${script}" ${secret_files}
                    OUTPUT_VARIABLE derived RESULT_VARIABLE derived_status)
    if(NOT derived_status EQUAL 0)
      message(FATAL_ERROR "the public halves of the repository's Ed25519 keys could not be derived")
    endif()
    string(REPLACE "\n" ";" derived "${derived}")
    list(APPEND keys ${derived})
  endif()
  set(${out} ${keys} PARENT_SCOPE)
endfunction()

function(zvk_check_engine_trust_key key)
  if(key STREQUAL "")
    message(FATAL_ERROR "ZVK_ENGINE_TRUST_KEY is not set: give the web application's manifest key")
  endif()
  if(NOT key MATCHES "^[0-9a-f]+$")
    message(FATAL_ERROR "ZVK_ENGINE_TRUST_KEY must be 64 lowercase hexadecimal characters")
  endif()
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 64)
    message(FATAL_ERROR "ZVK_ENGINE_TRUST_KEY must be 64 lowercase hexadecimal characters")
  endif()
  zvk_known_secret_engine_keys(known)
  if(key IN_LIST known)
    message(FATAL_ERROR "ZVK_ENGINE_TRUST_KEY is a key whose secret half is not secret (it is in the repository or in RFC 8032)")
  endif()
endfunction()

# The engine's translation unit that names the trust key, in the engine's folder `engine_dir` (once that
# folder has been added).
function(zvk_compile_engine_trust_key engine_dir)
  set_source_files_properties(${engine_dir}/bundle/engine_trust_key.cpp DIRECTORY ${engine_dir} PROPERTIES
                              COMPILE_DEFINITIONS "ZVK_ENGINE_TRUST_KEY=\"${ZVK_ENGINE_TRUST_KEY}\"")
endfunction()

zvk_check_engine_trust_key("${ZVK_ENGINE_TRUST_KEY}")
