#pragma once

// The engine trust key: the Ed25519 public key of the key with which the web application signs its
// engine manifests, as 64 lowercase hexadecimal characters. It is a build setting (the CMake cache
// variable ZVK_ENGINE_TRUST_KEY, checked when the build is configured); nothing reads it from the
// environment, a file or the command line.

#include <string_view>

namespace zvk {

std::string_view engine_trust_key();

}  // namespace zvk
