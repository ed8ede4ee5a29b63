/*
 * Turns a page command's argument text into a Boost.JSON object, then into the typed argument
 * structs each command takes, giving either the value or a refusal message. parse_args runs first.
 * read_test_args, read_connect_args and read_query_args then pull each parameter through an
 * ArgReader, which puts the key and command name in front of any nested refusal. Records such as
 * AdapterOpts and SshOpts go through read_record, which accepts either an object keyed by field
 * name or an array in declared field order. Every message is built from the describe helpers.
 */
#include "json/command_args.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include <boost/json/parse.hpp>

#include "json/describe.hpp"

namespace morvik::json {

namespace bj = boost::json;
using adapters::AdapterOpts;
using adapters::DriverType;
using ssh::SshOpts;

namespace {

template <class T>
using Read = std::expected<T, std::string>;

std::unexpected<std::string> refuse(std::string msg) { return std::unexpected(std::move(msg)); }

std::string_view view(const bj::string& s) { return {s.data(), s.size()}; }

Read<std::string> read_text(const bj::value& v) {
  if (!v.is_string()) return refuse(invalid_type(v, "a string"));
  return std::string(view(v.get_string()));
}

// An unsigned integer field: integers out of range are invalid values, anything else (a number
// written with a fraction or exponent, a non-number) an invalid type.
template <class U>
Read<U> read_unsigned(const bj::value& v, std::string_view name) {
  // A parsed integer can arrive as either int64 or uint64, so both kinds are range-checked against
  // U. For example, 70000 read as u16 is above 65535 and gives "invalid value", and -1 fails the
  // sign test.
  if (v.is_int64()) {
    auto i = v.get_int64();
    // The sign test comes first, so the cast to uint64 only ever sees non-negative values.
    if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<U>::max()) return refuse(invalid_value(v, name));
    return static_cast<U>(i);
  }
  if (v.is_uint64()) {
    auto u = v.get_uint64();
    if (u > std::numeric_limits<U>::max()) return refuse(invalid_value(v, name));
    return static_cast<U>(u);
  }
  // A port written as 8080.0 or "8080" ends up here as an invalid type, not an invalid value.
  return refuse(invalid_type(v, name));
}

// Lists every entry of driver_type_names in table order, each in backquotes, separated by commas.
std::string unknown_variant(std::string_view name) {
  std::string msg = "unknown variant `" + std::string(name) + "`, expected one of ";
  for (std::size_t i = 0; i < adapters::driver_type_names.size(); ++i) {
    if (i) msg += ", ";
    msg += "`" + std::string(adapters::driver_type_names[i]) + "`";
  }
  return msg;
}

// A driver's enum value is its index in driver_type_names, so the table order must match the
// DriverType enumerators. Names match exactly and are case-sensitive.
Read<DriverType> driver_by_name(std::string_view name) {
  for (std::size_t i = 0; i < adapters::driver_type_names.size(); ++i) {
    if (adapters::driver_type_names[i] == name) return static_cast<DriverType>(i);
  }
  return refuse(unknown_variant(name));
}

// The members of an object in ascending byte order of their names, as the reader examines them.
std::vector<const bj::key_value_pair*> sorted_members(const bj::object& o) {
  std::vector<const bj::key_value_pair*> members;
  members.reserve(o.size());
  for (const auto& kv : o) members.push_back(&kv);
  // Sorting makes the read order independent of the order in the input text. That fixes which
  // refusal is reported first when several fields are bad.
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
  return members;
}

// Reads a record whose fields are listed in declared order; `read_field(index, value)` stores
// one field. Fields named in `optional_mask` may be missing.
template <std::size_t N, class ReadField>
std::expected<void, std::string> read_record(const bj::value& v, const std::array<std::string_view, N>& fields,
                                             std::uint32_t optional_mask, std::string_view struct_name,
                                             ReadField read_field) {
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (const auto* kv : sorted_members(v.get_object())) {
      auto it = std::find(fields.begin(), fields.end(), std::string_view(kv->key()));
      // Members not named in `fields` are skipped silently rather than refused.
      if (it == fields.end()) continue;
      auto index = static_cast<std::size_t>(it - fields.begin());
      if (auto r = read_field(index, kv->value()); !r) return r;
      seen[index] = true;
    }
    for (std::size_t i = 0; i < N; ++i) {
      // The required-field check runs only after every present member has been read, so a bad
      // value is reported before a missing field. Bit i of optional_mask stands for fields[i].
      if (!seen[i] && !(optional_mask & (1u << i))) return refuse(missing_field(fields[i]));
    }
    return {};
  }
  if (v.is_array()) {
    const auto& a = v.get_array();
    for (std::size_t i = 0; i < N; ++i) {
      // A short array is refused at its first missing position: 4 elements for the 6-field
      // AdapterOpts gives "invalid length 4, expected struct AdapterOpts with 6 elements".
      // Elements before that position are read first and may refuse earlier.
      if (i == a.size()) {
        return refuse(
            invalid_length(i, "struct " + std::string(struct_name) + " with " + std::to_string(N) + " elements"));
      }
      if (auto r = read_field(i, a[i]); !r) return r;
    }
    // Extra trailing elements are refused only after all N fields have been read successfully.
    if (a.size() > N) return refuse(invalid_length(a.size(), "fewer elements in array"));
    return {};
  }
  return refuse(invalid_type(v, "struct " + std::string(struct_name)));
}

// Stores a read value or passes its refusal on.
template <class T, class Target>
std::expected<void, std::string> store(Read<T> r, Target& target) {
  if (!r) return refuse(std::move(r.error()));
  target = std::move(*r);
  return {};
}

}  // namespace

// Accepts a bare name "x" or a one-key object {"x": null}. The name is checked before the value,
// so {"bogus": 1} reports the unknown variant. An empty or larger object is refused as an invalid
// value.
Read<DriverType> read_driver_type(const bj::value& v) {
  if (v.is_string()) return driver_by_name(view(v.get_string()));
  if (v.is_object()) {
    const auto& o = v.get_object();
    if (o.size() != 1) return refuse(invalid_value(v, "map with a single key"));
    const auto& kv = *o.begin();
    auto d = driver_by_name(kv.key());
    if (!d) return d;
    if (!kv.value().is_null()) return refuse(invalid_type(kv.value(), "unit"));
    return d;
  }
  return refuse(invalid_type(v, "string or map"));
}

Read<AdapterOpts> read_adapter_opts(const bj::value& v) {
  // The position in this array is the case label in the switch below, so the two must stay in
  // step. A mask of 0 makes all six fields required.
  static constexpr std::array<std::string_view, 6> fields{"driver", "host", "port", "user", "password", "filepath"};
  AdapterOpts opts;
  auto r = read_record(v, fields, 0, "AdapterOpts",
                       [&](std::size_t i, const bj::value& f) -> std::expected<void, std::string> {
                         switch (i) {
                           case 0: return store(read_driver_type(f), opts.driver);
                           case 1: return store(read_text(f), opts.host);
                           case 2: return store(read_unsigned<std::uint32_t>(f, "u32"), opts.port);
                           case 3: return store(read_text(f), opts.user);
                           case 4: return store(read_text(f), opts.password);
                           default: return store(read_text(f), opts.filepath);
                         }
                       });
  if (!r) return refuse(std::move(r.error()));
  return opts;
}

Read<SshOpts> read_ssh_opts(const bj::value& v) {
  // Here the fields are alphabetical, and the mask 1u << 1 marks index 1, "keyfile", as the only
  // optional field.
  static constexpr std::array<std::string_view, 5> fields{"host", "keyfile", "password", "port", "user"};
  SshOpts opts;
  auto r = read_record(v, fields, 1u << 1, "SshOpts",
                       [&](std::size_t i, const bj::value& f) -> std::expected<void, std::string> {
                         switch (i) {
                           case 0: return store(read_text(f), opts.host);
                           case 1:
                             // An explicit null clears the keyfile. An absent keyfile leaves it as
                             // SshOpts default-constructs it.
                             if (f.is_null()) {
                               opts.keyfile.reset();
                               return {};
                             }
                             return store(read_text(f), opts.keyfile);
                           case 2: return store(read_text(f), opts.password);
                           // The SSH port must fit in 16 bits, whereas AdapterOpts accepts the
                           // full 32-bit range.
                           case 3: return store(read_unsigned<std::uint16_t>(f, "u16"), opts.port);
                           default: return store(read_text(f), opts.user);
                         }
                       });
  if (!r) return refuse(std::move(r.error()));
  return opts;
}

namespace {

// One command's arguments, read parameter by parameter in decoding order.
class ArgReader {
 public:
  // Keeps a reference to args and a view of command, so the reader must not outlive either one.
  ArgReader(const bj::object& args, std::string_view command) : args_(args), command_(command) {}

  template <class T, class F>
  Read<T> required(std::string_view key, F read) const {
    const auto* v = args_.if_contains(key);
    if (!v)
      return refuse(prefix(key) + "command " + std::string(command_) + " missing required key " + std::string(key));
    return wrap<T>(key, read(*v));
  }

  // Absent or null gives none.
  template <class T, class F>
  Read<std::optional<T>> optional(std::string_view key, F read) const {
    const auto* v = args_.if_contains(key);
    // An explicit null is treated the same as an absent key.
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = wrap<T>(key, read(*v));
    if (!r) return refuse(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }

 private:
  // Gives "invalid args `key` for command `name`: ", which is placed in front of every nested
  // reader message.
  std::string prefix(std::string_view key) const {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: ";
  }
  template <class T>
  Read<T> wrap(std::string_view key, Read<T> r) const {
    if (!r) return refuse(prefix(key) + r.error());
    return r;
  }

  const bj::object& args_;
  std::string_view command_;
};

}  // namespace

// Parameters are read in a fixed order, and the first refusal is returned, so later keys are never
// examined.
Read<TestArgs> read_test_args(const bj::object& args) {
  ArgReader r(args, "adapter_test");
  auto driver = r.required<AdapterOpts>("driverOpts", read_adapter_opts);
  if (!driver) return refuse(std::move(driver.error()));
  auto ssh = r.optional<SshOpts>("sshOpts", read_ssh_opts);
  if (!ssh) return refuse(std::move(ssh.error()));
  return TestArgs{std::move(*driver), std::move(*ssh)};
}

Read<ConnectArgs> read_connect_args(const bj::object& args) {
  ArgReader r(args, "adapter_connect");
  auto title = r.required<std::string>("title", read_text);
  if (!title) return refuse(std::move(title.error()));
  auto driver = r.required<AdapterOpts>("driverOpts", read_adapter_opts);
  if (!driver) return refuse(std::move(driver.error()));
  auto ssh = r.optional<SshOpts>("sshOpts", read_ssh_opts);
  if (!ssh) return refuse(std::move(ssh.error()));
  return ConnectArgs{std::move(*title), std::move(*driver), std::move(*ssh)};
}

Read<QueryArgs> read_query_args(const bj::object& args) {
  ArgReader r(args, "adapter_query");
  auto query = r.required<std::string>("query", read_text);
  if (!query) return refuse(std::move(query.error()));
  auto database = r.optional<std::string>("database", read_text);
  if (!database) return refuse(std::move(database.error()));
  return QueryArgs{std::move(*query), std::move(*database)};
}

std::expected<bj::object, std::string> parse_args(std::string_view command, std::string_view text) {
  // Empty or whitespace-only text counts as {}. Commands with only optional keys then succeed,
  // while read_test_args still refuses with its missing driverOpts.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return bj::object{};
  boost::system::error_code ec;
  auto v = bj::parse(text, ec);
  // Syntax errors carry Boost.JSON's own error message after the command prefix.
  if (ec) return refuse("invalid args for command `" + std::string(command) + "`: " + ec.message());
  if (!v.is_object())
    return refuse("invalid args for command `" + std::string(command) + "`: " + invalid_type(v, "a map"));
  return std::move(v.get_object());
}

}  // namespace morvik::json
