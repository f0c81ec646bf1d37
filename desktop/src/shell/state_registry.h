#pragma once

// The managed-state registry: one value per type, shared by reference count. The first registration of
// a type wins; a later one is discarded. Safe from any thread.
//
// A type names itself for the fatal lookup with a static member
//     static constexpr std::string_view kManagedTypeName = "zvk_quorvel_desktop::DesktopState";
// and otherwise gets the compiler's spelling of its name.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "support/result.h"

namespace zvk::shell {

template <typename T>
std::string_view managed_type_name() {
  if constexpr (requires { T::kManagedTypeName; }) {
    return std::string_view(T::kManagedTypeName);
  } else {
    // "std::string_view zvk::shell::managed_type_name() [with T = X; ...]"
    std::string_view f = __PRETTY_FUNCTION__;
    auto start = f.find("T = ");
    if (start == std::string_view::npos) return f;
    start += 4;
    auto end = f.find_first_of(";]", start);
    return f.substr(start, end - start);
  }
}

// "state() called before manage() for " + the type's name.
std::string unmanaged_state_text(std::string_view type_name);

class StateRegistry {
 public:
  // Registers `value` unless the type already has one; true when this value was kept.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <typename T>
  bool manage(T value) {
    return manage<T>(std::make_shared<T>(std::move(value)));
  }

  // The plain lookup: nullptr while nothing is registered.
  template <typename T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Drops every value (the shell does this when its loop has ended); the values are destroyed outside
  // the lock.
  void clear() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> old;
    {
      std::lock_guard lock(mutex_);
      old.swap(values_);
    }
  }

  // The failing lookup. Its error is the shell's fatal error: a caller that gets it ends its thread (or
  // its task) with that text and touches nothing further (see report_fatal in shell/fatal.h).
  template <typename T>
  Result<std::shared_ptr<T>> state() const {
    if (auto value = try_state<T>()) return value;
    return Error(unmanaged_state_text(managed_type_name<T>()));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace zvk::shell
