#pragma once

// The update-signature public key: the base64 form of a minisign public-key file (a comment line and the
// key line, each ended by a line feed). It is a build setting (the CMake cache variable
// ZVK_UPDATE_PUBKEY), compiled into its own small library so that a test executable can be linked with
// a key of its own; nothing reads it from the environment, a file or the command line.

#include <string_view>

namespace zvk {

std::string_view update_public_key();

}  // namespace zvk
