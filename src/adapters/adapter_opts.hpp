/*
 * Connection settings for one driver: host, port and credentials, or a file path; the names table
 * is indexed by the DriverType value.
 */
#pragma once
// Connection settings as the page sends them in `driverOpts`.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvik::adapters {

enum class DriverType : std::uint8_t { MySQL, PostgreSQL, SQLite, MongoDB, None };

inline constexpr std::array<std::string_view, 5> driver_type_names{"MySQL", "PostgreSQL", "SQLite", "MongoDB", "None"};

// The table order must match DriverType's enumerator order.
inline std::string_view to_string(DriverType d) { return driver_type_names[static_cast<std::size_t>(d)]; }

struct AdapterOpts {
  DriverType driver = DriverType::None;
  std::string host;
  std::uint32_t port = 0;
  std::string user;
  std::string password;
  std::string filepath;

  bool operator==(const AdapterOpts&) const = default;
};

}  // namespace morvik::adapters
