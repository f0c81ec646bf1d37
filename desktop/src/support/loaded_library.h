#pragma once

// A shared library opened when it is first needed rather than at exec, with its functions found by
// name. It is never closed: what the library made may live anywhere for the rest of the process.

#include <dlfcn.h>

namespace zvk {

class LoadedLibrary {
 public:
  explicit LoadedLibrary(const char* soname) : handle_(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}

  // Finds the function `name` into `into`; false (and `into` null) when it or the library is missing.
  template <typename F>
  bool find(const char* name, F& into) const {
    into = handle_ != nullptr ? reinterpret_cast<F>(::dlsym(handle_, name)) : nullptr;
    return into != nullptr;
  }

 private:
  void* handle_;
};

}  // namespace zvk
