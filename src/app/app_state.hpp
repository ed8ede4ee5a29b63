#pragma once
// AppState: each window's open connection, keyed by window label. The lock is only ever tried:
// a command that finds it held fails at once rather than wait behind another window's command.
// Look-ups share the lock: the page sends several commands at the same instant (the sidebar's two
// catalogue queries, the tabs' queries), and two readers refusing each other would fail a query
// for nothing. Binding and unbinding still take it alone.

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "adapters/adapter.hpp"
#include "base/app_error.hpp"

namespace morvik {

class AppState {
 public:
  Result<adapters::AdapterEnum> get_adapter(std::string_view window);
  Result<bool> set_adapter(std::string_view window, adapters::AdapterEnum adapter);
  Result<adapters::AdapterEnum> remove_adapter(std::string_view window);

  // For a window that has closed: takes its binding out, if it has one, without making an
  // AppError (a closed window is no failure). False when the lock was held or poisoned, so the
  // caller can try again later.
  bool release_window(std::string_view window, std::optional<adapters::AdapterEnum>& released);

 private:
  friend struct AppStateTestAccess;

  using Map = std::map<std::string, adapters::AdapterEnum, std::less<>>;

  struct BusyLock {
    const char* display() const { return "try_lock failed because the operation would block"; }
  };
  template <class Guard>
  struct PoisonedLock {
    Guard guard;  // released once the error has been made
    const char* display() const { return "poisoned lock: another task failed inside"; }
  };

  // Runs `f` on the map with the lock held, alone (unique_lock) or shared with other look-ups
  // (shared_lock); an exception escaping `f` poisons the lock.
  template <template <class> class Guard = std::unique_lock, class F>
  auto locked(F&& f) -> Result<std::invoke_result_t<F&, Map&>> {
    Guard<std::shared_mutex> guard(mutex_, std::try_to_lock);
    if (!guard.owns_lock()) return fail(AppError::from(BusyLock{}));
    if (poisoned_) return fail(AppError::from(PoisonedLock<Guard<std::shared_mutex>>{std::move(guard)}));
    struct PoisonOnUnwind {
      std::atomic<bool>& poisoned;
      int exceptions = std::uncaught_exceptions();
      ~PoisonOnUnwind() {
        if (std::uncaught_exceptions() > exceptions) poisoned = true;
      }
    } poison_on_unwind{poisoned_};
    return f(bound_adapters_);
  }

  std::shared_mutex mutex_;
  std::atomic<bool> poisoned_ = false;  // once set, never cleared
  Map bound_adapters_;
};

}  // namespace morvik
