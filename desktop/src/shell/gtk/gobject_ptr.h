#pragma once

// One owner per GLib handle: GObjects, GError, g_malloc'd text, the reference-counted and boxed types,
// signal connections and main-loop sources.

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace zvk::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller owns (a "transfer full" return).
template <typename T>
GObjectPtr<T> adopt(T* object) {
  return GObjectPtr<T>(object);
}
// Adds a reference of our own (a "transfer none" return we keep).
template <typename T>
GObjectPtr<T> retain(T* object) {
  if (object) g_object_ref(object);
  return GObjectPtr<T>(object);
}

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// A handle released with its type's own function.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* handle) const {
    if (handle) Free(handle);
  }
};
using GVariantPtr = std::unique_ptr<GVariant, FreeWith<g_variant_unref>>;
using GUriPtr = std::unique_ptr<GUri, FreeWith<g_uri_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, FreeWith<g_key_file_unref>>;
using GDateTimePtr = std::unique_ptr<GDateTime, FreeWith<g_date_time_unref>>;
// A main-loop source object (a reference of ours; attaching it gives the context one of its own).
using GSourcePtr = std::unique_ptr<GSource, FreeWith<g_source_unref>>;

inline std::string error_text(const GError* error) {
  return error && error->message ? std::string(error->message) : std::string("unknown error");
}

// A signal handler connected to an object we do not own alone: disconnected when this goes away, so that
// the handler's data (usually `this`) never outlives the connection.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong id) : instance_(G_OBJECT(instance)), id_(id) {
    g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      if (other.instance_) {
        g_object_remove_weak_pointer(other.instance_, reinterpret_cast<gpointer*>(&other.instance_));
        instance_ = other.instance_;
        id_ = other.id_;
        g_object_add_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
      }
      other.instance_ = nullptr;
      other.id_ = 0;
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    if (instance_) {
      g_object_remove_weak_pointer(instance_, reinterpret_cast<gpointer*>(&instance_));
      if (id_ && g_signal_handler_is_connected(instance_, id_)) g_signal_handler_disconnect(instance_, id_);
    }
    instance_ = nullptr;
    id_ = 0;
  }

 private:
  GObject* instance_ = nullptr;
  gulong id_ = 0;
};

template <typename Instance, typename Callback>
SignalConnection connect_signal(Instance* instance, const char* signal, Callback callback, gpointer data) {
  return SignalConnection(instance, g_signal_connect(instance, signal, G_CALLBACK(callback), data));
}

// A main-loop source (timeout, idle, fd watch) removed when this goes away.
class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(const SourceId&) = delete;
  SourceId& operator=(const SourceId&) = delete;
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) {
      remove();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~SourceId() { remove(); }
  void remove() {
    if (id_) g_source_remove(id_);
    id_ = 0;
  }
  // The source ended itself (its callback returned G_SOURCE_REMOVE): forget it without removing.
  void release() { id_ = 0; }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

}  // namespace zvk::shell::gtk
