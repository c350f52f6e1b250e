#pragma once
// The field reader for records: a record's fields are declared once, each
// with its key, whether the record must hold it, where its value goes and
// how that value is read, and one call reads them all:
//
//   Account a;
//   TRY(json::read_record(node, "struct Account", json::required_field("name", a.name),
//                         json::required_field("email", a.email),
//                         json::optional_field("organization", a.organization)));
//
// The errors are those of json/record.hpp. An optional field that is absent
// leaves its place as it was; members whose keys are not asked for are
// skipped. The first error found ends the read.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "json/node.hpp"
#include "json/record.hpp"

namespace tarnix::json {

// The value type a reader (a callable taking `const Node&` and giving a
// Result) gives.
template <class Read>
using ReadValue = typename std::invoke_result_t<Read&, const Node&>::value_type;

// An array whose every item `read` reads; "invalid type: ..., expected a
// sequence" for anything else.
template <class Read>
Result<std::vector<ReadValue<Read>>> read_array(const Node& node, Read read) {
  if (node.kind != Kind::Array) return fail(type_error(node, "a sequence"));
  std::vector<ReadValue<Read>> out;
  out.reserve(node.items.size());
  for (const Node& item : node.items) {
    auto value = TRY(read(item));
    out.push_back(std::move(value));
  }
  return out;
}

// An object whose every member value `read` reads; of two equal keys the
// later value wins. "invalid type: ..., expected a map" for anything else.
template <class Read>
Result<std::map<std::string, ReadValue<Read>>> read_map(const Node& node, Read read) {
  if (node.kind != Kind::Object) return fail(type_error(node, "a map"));
  std::map<std::string, ReadValue<Read>> out;
  for (const Member& m : node.members) {
    auto value = TRY(read(m.value));
    out.insert_or_assign(m.key, std::move(value));
  }
  return out;
}

// Readers made from readers, for a field's reader argument.
template <class Read>
auto array_of(Read read) {
  return [read](const Node& node) { return read_array(node, read); };
}
template <class Read>
auto map_of(Read read) {
  return [read](const Node& node) { return read_map(node, read); };
}
// Null gives nullopt; any other value is read with `read`.
template <class Read>
auto or_null(Read read) {
  return [read](const Node& node) -> Result<std::optional<ReadValue<Read>>> {
    if (node.is_null()) return std::optional<ReadValue<Read>>();
    auto value = TRY(read(node));
    return std::optional<ReadValue<Read>>(std::move(value));
  };
}
// The index in `names` of the string given (read_variant).
inline auto one_of(std::span<const std::string_view> names) {
  return [names](const Node& node) { return read_variant(node, names); };
}

namespace detail {
template <class T>
struct ValueKind {
  static constexpr bool optional = false, vector = false, map = false;
};
template <class T>
struct ValueKind<std::optional<T>> {
  static constexpr bool optional = true, vector = false, map = false;
};
template <class T>
struct ValueKind<std::vector<T>> {
  static constexpr bool optional = false, vector = true, map = false;
};
template <class T>
struct ValueKind<std::map<std::string, T>> {
  static constexpr bool optional = false, vector = false, map = true;
};
template <class T>
inline constexpr bool kNoReader = false;
}  // namespace detail

// The reader of a field that names none, chosen by the type of its place:
// std::string, bool, uint64_t, int64_t, double, nlohmann::json (any value),
// std::optional<U> (null gives nullopt, as or_null), std::vector<U>
// (read_array) and std::map<std::string, U> (read_map).
template <class T>
Result<T> read_value(const Node& node) {
  using Shape = detail::ValueKind<T>;
  if constexpr (std::is_same_v<T, std::string>) {
    return read_string(node);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(node);
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return read_u64(node);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return read_i64(node);
  } else if constexpr (std::is_same_v<T, double>) {
    return read_f64(node);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return node.to_json();
  } else if constexpr (Shape::optional) {
    return or_null(read_value<typename T::value_type>)(node);
  } else if constexpr (Shape::vector) {
    return read_array(node, read_value<typename T::value_type>);
  } else if constexpr (Shape::map) {
    return read_map(node, read_value<typename T::mapped_type>);
  } else {
    static_assert(detail::kNoReader<T>, "this type has no reader of its own: name one");
  }
}

// Whether a record must hold a field: "missing field `key`" when it does not.
enum class Presence : bool { Optional, Required };

// One field of a record: its key, its presence, its place and its reader.
// Made by required_field and optional_field, and used up by one read.
template <class T, class Read>
class Field {
 public:
  Field(std::string_view key, Presence presence, T& out, Read read)
      : key_(key), presence_(presence), out_(&out), read_(std::move(read)) {}

  bool required() const { return presence_ == Presence::Required; }

  // Looks the key up: missing (when required) or given twice fails.
  Result<void> find(const Fields& fields) {
    found_ = TRY(required() ? fields.required(key_) : fields.optional(key_));
    return {};
  }
  // Reads the value that find() found, if any, into place.
  Result<void> read_found() const {
    if (found_ == nullptr) return {};
    return read(*found_);
  }
  // Reads `node` as this field's value into place.
  Result<void> read(const Node& node) const {
    *out_ = TRY(read_(node));
    return {};
  }

 private:
  std::string_view key_;
  Presence presence_;
  T* out_;
  Read read_;
  const Node* found_ = nullptr;
};

// A field the record must hold, read with `read` (by default read_value<T>).
template <class T, class Read = Result<T> (*)(const Node&)>
Field<T, Read> required_field(std::string_view key, T& out, Read read = &read_value<T>) {
  return Field<T, Read>(key, Presence::Required, out, std::move(read));
}
// A field the record may leave out; `out` keeps its value then.
template <class T, class Read = Result<T> (*)(const Node&)>
Field<T, Read> optional_field(std::string_view key, T& out, Read read = &read_value<T>) {
  return Field<T, Read>(key, Presence::Optional, out, std::move(read));
}

// When a record's keys are looked up: each just before its value is read
// (the default), or every key (missing, duplicate) before any value. Of a
// record with several faults, the two orders name different ones; each
// reader keeps the order its errors have always had.
enum class KeyOrder : bool { WithValues, KeysFirst };

// Reads the fields of an object in the order given.
template <KeyOrder order = KeyOrder::WithValues, class... F>
Result<void> read_fields(const Fields& fields, F... field) {
  Result<void> done;
  if constexpr (order == KeyOrder::WithValues) {
    static_cast<void>((((done = field.find(fields)) && (done = field.read_found())) && ...));
  } else {
    static_cast<void>(((done = field.find(fields)) && ...) && ((done = field.read_found()) && ...));
  }
  return done;
}

// The tag of an internally tagged record: the index in `names` of the
// string in its required field `key`.
inline Result<size_t> read_tag(const Fields& fields, std::string_view key,
                               std::span<const std::string_view> names) {
  size_t tag = 0;
  TRY(read_fields(fields, required_field(key, tag, one_of(names))));
  return tag;
}

namespace detail {
template <class... F>
Result<void> read_items(const Node& node, F&... field) {
  size_t index = 0, least = 0;
  ((++index, least = field.required() ? index : least), ...);
  const size_t n = node.items.size();
  if (n > sizeof...(F) || n < least) return fail(length_error(node, least, sizeof...(F)));
  Result<void> done;
  size_t next = 0;
  auto read_next = [&](const auto& f) {
    if (next == n) return true;
    done = f.read(node.items[next++]);
    return done.has_value();
  };
  static_cast<void>((read_next(field) && ...));
  return done;
}
}  // namespace detail

// Reads a record given as an object (read_fields in `order`; "invalid
// type: ..., expected {expected}" for anything but an object or an array),
// or as the array of its values in field order, which must hold at least
// every value up to the last required field's.
template <KeyOrder order = KeyOrder::WithValues, class... F>
Result<void> read_record(const Node& node, std::string_view expected, F... field) {
  if (node.kind == Kind::Array) return detail::read_items(node, field...);
  auto fields = TRY(Fields::of(node, expected));
  return read_fields<order>(fields, std::move(field)...);
}

}  // namespace tarnix::json
