#pragma once
// The SQLite adapter: a pool of connections to one database file or in-memory database.

#include <boost/asio/awaitable.hpp>

#include "adapters/adapter.hpp"
#include "adapters/adapter_opts.hpp"

namespace morvik::adapters::sqlite {

// Opens the pool and runs the check query; yields AdapterEnum::SQLite.
boost::asio::awaitable<Result<AdapterEnum>> connect(AdapterOpts opts);

}  // namespace morvik::adapters::sqlite
