#include "adapters/mysql/mysql.hpp"

namespace morvik::adapters::mysql {

boost::asio::awaitable<Result<AdapterEnum>> connect(AdapterOpts) {
  co_return fail(AppError::from("MySQL is not available in this build"));
}

}  // namespace morvik::adapters::mysql
