/*
 * Ref holds one GLib reference and hands it to Unref<T> on reset or destruction. Copies are
 * deleted, and a move leaves the source null, so each reference is released once.
 */
#pragma once
// Owning handles for the GLib objects the backend creates: one reference each, released once.

#include <utility>

#include <glib-object.h>

namespace morvik::shell {

template <class T>
struct Unref {
  void operator()(T* p) const { g_object_unref(p); }
};
// GBytes is not a GObject, so it has its own release call.
template <>
struct Unref<GBytes> {
  void operator()(GBytes* p) const { g_bytes_unref(p); }
};

template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* owned) : p_(owned) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      reset(std::exchange(o.p_, nullptr));
    }
    return *this;
  }
  ~Ref() { reset(); }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset(T* owned = nullptr) {
    if (p_) Unref<T>{}(p_);
    p_ = owned;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace morvik::shell
