/*
 * The production Drivers: the SSH jump and the MySQL and SQLite connects, built once.
 */
#include "adapters/connect.hpp"
#include "adapters/mysql/mysql.hpp"
#include "adapters/sqlite/sqlite.hpp"
#include "ssh/jump.hpp"

namespace morvik::adapters {

const Drivers& Drivers::real() {
  static const Drivers drivers{ssh::jump, mysql::connect, sqlite::connect};
  return drivers;
}

}  // namespace morvik::adapters
