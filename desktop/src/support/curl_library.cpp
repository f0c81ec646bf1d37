// The libcurl functions the HTTP client uses, loaded when the first of them is called rather than when
// the process starts: libcurl brings OpenSSL, GnuTLS, LDAP, SSH and RTMP, which cost every start of the
// client (and of its crash supervisor, the same executable) several milliseconds and megabytes, while
// the first HTTP request comes only after the window shows its page. Each function here has libcurl's
// own name and signature, so the HTTP client calls them as it would call libcurl. The library stays
// loaded for the rest of the process: handles made by it may live anywhere.
//
// When the library cannot be loaded, the functions fail as libcurl does when it cannot start: the global
// initialisation reports CURLE_FAILED_INIT and no handle is made.

// The functions below are libcurl's own; the header's type-checking macros would rename them.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "support/loaded_library.h"

namespace {

constexpr const char* kCurlLibrary = "libcurl.so.4";

struct CurlLibrary {
  bool usable = false;
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  decltype(&::curl_free) free = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
};

CurlLibrary load() {
  CurlLibrary lib;
  const zvk::LoadedLibrary library(kCurlLibrary);
  const bool all =
      library.find("curl_global_init", lib.global_init) && library.find("curl_easy_init", lib.easy_init) &&
      library.find("curl_easy_cleanup", lib.easy_cleanup) &&
      library.find("curl_easy_perform", lib.easy_perform) &&
      library.find("curl_easy_strerror", lib.easy_strerror) &&
      library.find("curl_easy_setopt", lib.easy_setopt) &&
      library.find("curl_easy_getinfo", lib.easy_getinfo) && library.find("curl_free", lib.free) &&
      library.find("curl_slist_append", lib.slist_append) &&
      library.find("curl_slist_free_all", lib.slist_free_all) && library.find("curl_url", lib.url) &&
      library.find("curl_url_cleanup", lib.url_cleanup) && library.find("curl_url_get", lib.url_get) &&
      library.find("curl_url_set", lib.url_set);
  if (!all) return CurlLibrary{};  // an unusable library: as if there were none (it stays mapped)
  lib.usable = true;
  return lib;
}

// Loaded once, by whichever thread asks first (C++ makes the initialisation of a local static
// thread-safe).
const CurlLibrary& curl_library() {
  static const CurlLibrary lib = load();
  return lib;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const auto& lib = curl_library();
  return lib.usable ? lib.global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  const auto& lib = curl_library();
  return lib.usable ? lib.easy_init() : nullptr;
}

void curl_easy_cleanup(CURL* curl) {
  if (curl != nullptr) curl_library().easy_cleanup(curl);
}

CURLcode curl_easy_perform(CURL* curl) {
  const auto& lib = curl_library();
  return lib.usable ? lib.easy_perform(curl) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  const auto& lib = curl_library();
  return lib.usable ? lib.easy_strerror(code) : "the HTTP library could not be loaded";
}

// CURLoption and CURLINFO are enums of int size: libcurl's own definitions start their argument lists
// after them just the same.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// libcurl reads the value by the option's type, which the option's number says (CURLOPTTYPE_*): the
// value is passed on with that same type.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  const auto& lib = curl_library();
  if (!lib.usable) return CURLE_FAILED_INIT;
  va_list values;
  va_start(values, option);
  CURLcode result = CURLE_BAD_FUNCTION_ARGUMENT;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = lib.easy_setopt(curl, option, va_arg(values, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = lib.easy_setopt(curl, option, va_arg(values, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using Function = void (*)();
    result = lib.easy_setopt(curl, option, va_arg(values, Function));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = lib.easy_setopt(curl, option, va_arg(values, curl_off_t));
  } else {
    result = lib.easy_setopt(curl, option, va_arg(values, void*));
  }
  va_end(values);
  return result;
}

// Every CURLINFO takes a pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  va_list values;
  va_start(values, info);
  void* into = va_arg(values, void*);
  va_end(values);
  const auto& lib = curl_library();
  return lib.usable ? lib.easy_getinfo(curl, info, into) : CURLE_FAILED_INIT;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

void curl_free(void* p) {
  if (p != nullptr) curl_library().free(p);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto& lib = curl_library();
  return lib.usable ? lib.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list != nullptr) curl_library().slist_free_all(list);
}

CURLU* curl_url(void) {
  const auto& lib = curl_library();
  return lib.usable ? lib.url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  if (url != nullptr) curl_library().url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
  const auto& lib = curl_library();
  return lib.usable ? lib.url_get(url, part, out, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  const auto& lib = curl_library();
  return lib.usable ? lib.url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
