#include "adapters/sqlite/sqlite.hpp"

namespace morvik::adapters::sqlite {

boost::asio::awaitable<Result<AdapterEnum>> connect(AdapterOpts) {
  co_return fail(AppError::from("SQLite is not available in this build"));
}

}  // namespace morvik::adapters::sqlite
