#pragma once
// The MySQL adapter: a pool of connections to one server.

#include <boost/asio/awaitable.hpp>

#include "adapters/adapter.hpp"
#include "adapters/adapter_opts.hpp"

namespace morvik::adapters::mysql {

// Opens the pool and logs in once; yields AdapterEnum::MySQL.
boost::asio::awaitable<Result<AdapterEnum>> connect(AdapterOpts opts);

}  // namespace morvik::adapters::mysql
