#include "engine/engine_bundle.h"

#include "support/crypto.h"
#include "support/files.h"
#include "support/json_reader.h"

namespace zvk {
namespace {

constexpr std::string_view kNoEngineYet = "No desktop engine is available yet";

bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The installed bundle: "bundle.json" read back, its module present and equal to its digest.
Result<ReadyBundle> installed_bundle(EngineHost& host) {
  ZVK_TRY_ASSIGN(std::string text, read_file(host.engine_dir / kBundleRecordName));
  ZVK_TRY_ASSIGN(nlohmann::json record, read_json(text));
  if (!record.is_object()) return Error("the installed engine record is not an object");
  auto file = record.find("file");
  auto sha256 = record.find("sha256");
  if (file == record.end() || !file->is_string() || sha256 == record.end() || !sha256->is_string())
    return Error("the installed engine record names no file and digest");
  const std::string digest = sha256->get<std::string>();
  const std::string name = file->get<std::string>();
  if (digest.size() != 64 || !is_lower_hex(digest) ||
      name != "zvk-desktop-host-" + digest.substr(0, 16) + ".mjs")
    return Error("the installed engine record is not one this app runs");
  // The installed record's signature is checked with the manifest's own checks; until they are part
  // of this build, only a loopback web origin (which needs no signature) runs an installed bundle.
  if (host.signature_required) return Error("the installed engine bundle's signature cannot be checked");
  ReadyBundle ready{host.engine_dir / kBundlesFolderName / name, name};
  auto module = read_file(ready.path);
  if (!module || sha256_hex(*module) != digest)
    return Error("the installed engine bundle does not match its digest");
  return ready;
}

}  // namespace

Result<ReadyBundle> make_engine_bundle_ready(EngineHost& host) {
  auto installed = installed_bundle(host);
  if (!installed) return Error::caused(kNoEngineYet, installed.error());
  return installed;
}

}  // namespace zvk
