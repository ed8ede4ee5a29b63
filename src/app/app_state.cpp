/*
 * Implements the window bindings: get_adapter goes through locked with a shared lock, and set and
 * remove go through it with an exclusive one. Each turns an unbound window into an AppError.
 * release_window tries the lock itself, so a failure is just false.
 */
#include "app/app_state.hpp"

#include <optional>

namespace morvik {

Result<adapters::AdapterEnum> AppState::get_adapter(std::string_view window) {
  // Returns a copy of the binding, so the map keeps it; nullopt marks an unbound window and is
  // kept apart from a lock failure in the outer Result.
  auto r = locked<std::shared_lock>([&](auto& map) -> std::optional<adapters::AdapterEnum> {
    auto it = map.find(window);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (!r) return fail(std::move(r.error()));
  if (!*r) return fail(AppError::from("Unable to get_adapter. No connection bound to the window!"));
  return std::move(**r);
}

Result<bool> AppState::set_adapter(std::string_view window, adapters::AdapterEnum adapter) {
  // On a lock failure `adapter` is simply released when this returns.
  return locked([&](auto& map) {
    auto it = map.find(window);
    if (it != map.end()) {
      it->second = adapter;  // the replaced adapter is released here, not disconnected
    } else {
      map.emplace(std::string(window), adapter);
    }
    return true;
  });
}

Result<adapters::AdapterEnum> AppState::remove_adapter(std::string_view window) {
  auto r = locked([&](auto& map) -> std::optional<adapters::AdapterEnum> {
    auto it = map.find(window);
    if (it == map.end()) return std::nullopt;
    // Moved out before erase, which destroys the element.
    auto adapter = std::move(it->second);
    map.erase(it);
    return adapter;
  });
  if (!r) return fail(std::move(r.error()));
  if (!*r) return fail(AppError::from("Unable to remove_adapter. No connection bound to the window!"));
  return std::move(**r);
}

bool AppState::release_window(std::string_view window, std::optional<adapters::AdapterEnum>& released) {
  std::unique_lock guard(mutex_, std::try_to_lock);
  // The same try-lock and poison test as locked, reported as false instead of an AppError.
  if (!guard.owns_lock() || poisoned_) return false;
  auto it = bound_adapters_.find(window);
  if (it != bound_adapters_.end()) {
    released = std::move(it->second);
    bound_adapters_.erase(it);
  }
  return true;
}

}  // namespace morvik
