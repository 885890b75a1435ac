// A tagged TOML value: null, boolean, integer, floating point, string, time,
// array or table. Strings, times, arrays and tables are held through an
// owned pointer, so a Value stays small; copies are deep.
// A Value is a plain data object: one thread may use it at a time, and
// const access from several threads is safe when nobody modifies it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace toml {

class Value;
using Array = std::vector<Value>;
using Table = std::map<std::string, Value>;
using Time = std::chrono::system_clock::time_point;

class Value {
 public:
  // The tags keep these numbers: 0 null .. 7 table.
  enum Type : int {
    NULL_TYPE = 0,
    BOOL_TYPE = 1,
    INT_TYPE = 2,
    DOUBLE_TYPE = 3,
    STRING_TYPE = 4,
    TIME_TYPE = 5,
    ARRAY_TYPE = 6,
    TABLE_TYPE = 7,
  };

  // The null value: invalid, or "not present".
  Value() noexcept : type_(NULL_TYPE) { storage_.integer = 0; }
  Value(bool v) noexcept;
  Value(int v) noexcept;
  Value(std::int64_t v) noexcept;
  Value(double v) noexcept;
  Value(const char* v);
  Value(std::string v);
  Value(Time v);
  Value(Array v);
  Value(Table v);

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  Type type() const { return type_; }
  // True for every value but null.
  bool valid() const { return type_ != NULL_TYPE; }

  bool isNull() const { return type_ == NULL_TYPE; }
  bool isBool() const { return type_ == BOOL_TYPE; }
  bool isInt() const { return type_ == INT_TYPE; }
  bool isDouble() const { return type_ == DOUBLE_TYPE; }
  bool isString() const { return type_ == STRING_TYPE; }
  bool isTime() const { return type_ == TIME_TYPE; }
  bool isArray() const { return type_ == ARRAY_TYPE; }
  bool isTable() const { return type_ == TABLE_TYPE; }

  // Getters of the stored value. Asking for another type than the stored
  // one is a programming error: std::logic_error.
  bool asBool() const;
  std::int64_t asInt() const;
  double asDouble() const;
  const std::string& asString() const;
  const Time& asTime() const;
  const Array& asArray() const;
  Array& asArray();
  const Table& asTable() const;
  Table& asTable();

  // The value at a dotted key path ("a.b", "a.\"b.c\"", keys bare or quoted as
  // in a file), or nullptr when it is not present, when a value on the way
  // is not a table, when this value is not a table, or when the path is
  // malformed.
  const Value* find(const std::string& keyPath) const;
  Value* find(const std::string& keyPath);

  // Appends to an array; returns the appended element.
  // Throws std::runtime_error when this value is not an array.
  Value* push(Value v);
  // Sets the entry `key` (one key, not a path) of a table, replacing an
  // existing one; returns the stored entry.
  // Throws std::runtime_error when this value is not a table.
  Value* setChild(const std::string& key, Value v);
  // Walks the dotted key path from this table, creating empty tables for
  // missing keys, and returns the value at its end. Throws std::runtime_error
  // "encountered non table value" when this value or one on the way is not a
  // table, and "invalid key" when the path is malformed.
  Value* ensureValue(const std::string& keyPath);

  // Deep comparison; doubles compare with ==.
  bool operator==(const Value& other) const;
  bool operator!=(const Value& other) const { return !(*this == other); }

 private:
  void destroy() noexcept;
  void copyFrom(const Value& other);
  void requireType(Type expected, const char* getter) const;

  Type type_;
  union Storage {
    bool boolean;
    std::int64_t integer;
    double floating;
    std::string* string;
    Time* time;
    Array* array;
    Table* table;
  } storage_;
};

// The name of a type tag, for messages: "null", "boolean", ... "table".
const char* typeName(Value::Type type);

}  // namespace toml
