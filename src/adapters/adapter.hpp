#pragma once
// The Adapter interface and AdapterEnum, the one open connection a window holds. Copies of an
// AdapterEnum share the adapter (and so its pool and, for a tunnelled connection, the tunnel):
// the pool stays open while any copy exists, and the tunnel closes when the last copy goes.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "adapters/query_result.hpp"
#include "base/app_error.hpp"

namespace morvik::adapters {

using boost::asio::awaitable;

class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual awaitable<Result<QueryResult>> query(std::string sql, std::optional<std::string> database) = 0;
  virtual awaitable<Result<bool>> disconnect() = 0;
};

class AdapterEnum {
 public:
  enum class Kind { MySQL, SQLite };

  // `adapter` is the MySQLAdapter or SQLiteAdapter that the driver's connect made.
  static AdapterEnum mysql(std::shared_ptr<Adapter> adapter) { return {Kind::MySQL, std::move(adapter)}; }
  static AdapterEnum sqlite(std::shared_ptr<Adapter> adapter) { return {Kind::SQLite, std::move(adapter)}; }

  Kind kind() const { return kind_; }

  awaitable<Result<QueryResult>> query(std::string sql, std::optional<std::string> database) const {
    return adapter_->query(std::move(sql), std::move(database));
  }
  awaitable<Result<bool>> disconnect() const { return adapter_->disconnect(); }

  // Something that must outlive the adapter (a tunnel the connection runs through). Released
  // after the adapter, when the last copy goes.
  void keep_alive(std::shared_ptr<void> resource) { keep_alive_ = std::move(resource); }

  const Adapter* get() const { return adapter_.get(); }

 private:
  AdapterEnum(Kind kind, std::shared_ptr<Adapter> adapter) : kind_(kind), adapter_(std::move(adapter)) {}

  Kind kind_;
  std::shared_ptr<void> keep_alive_;  // declared first: destroyed after the adapter
  std::shared_ptr<Adapter> adapter_;
};

}  // namespace morvik::adapters
