#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vorlane::platform::plist {

struct Value;
using Dictionary = std::map<std::string, Value>;
using Array = std::vector<Value>;
using Data = std::vector<uint8_t>;
// A date as seconds since 2001-01-01 UTC.
struct Date {
  double absoluteTime = 0;
  bool operator==(const Date&) const = default;
};

// The one property-list value type of the program: plug-in states, sound files and
// anything else read or written as a property list.
struct Value {
  using Storage = std::variant<Dictionary, Array, std::string, int64_t, double, bool, Data, Date>;
  Storage storage;

  Value() : storage(Dictionary{}) {}
  template <typename T, typename = std::enable_if_t<std::is_constructible_v<Storage, T&&>>>
  Value(T&& v) : storage(std::forward<T>(v)) {}  // NOLINT: implicit on purpose
  Value(const char* s) : storage(std::string(s)) {}
  Value(int v) : storage(int64_t{v}) {}

  template <typename T>
  bool is() const { return std::holds_alternative<T>(storage); }
  template <typename T>
  const T* get() const { return std::get_if<T>(&storage); }
  template <typename T>
  T* get() { return std::get_if<T>(&storage); }

  bool operator==(const Value& o) const { return storage == o.storage; }
};

}  // namespace vorlane::platform::plist
