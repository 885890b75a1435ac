// Storage, copying and typed access of toml::Value.
#include "device_gateway/toml/value.h"

#include <stdexcept>
#include <utility>

namespace toml {

// Each constructor sets the tag and the matching union member together. From then on type_ alone
// says which member may be read, and whether it is a pointer this value owns. An int is widened to
// 64 bits, so Value(3) and Value(std::int64_t{3}) compare equal.
Value::Value(bool v) noexcept : type_(BOOL_TYPE) { storage_.boolean = v; }
Value::Value(int v) noexcept : type_(INT_TYPE) { storage_.integer = v; }
Value::Value(std::int64_t v) noexcept : type_(INT_TYPE) { storage_.integer = v; }
Value::Value(double v) noexcept : type_(DOUBLE_TYPE) { storage_.floating = v; }
Value::Value(const char* v) : type_(STRING_TYPE) { storage_.string = new std::string(v); }
Value::Value(std::string v) : type_(STRING_TYPE) {
  storage_.string = new std::string(std::move(v));
}
Value::Value(Time v) : type_(TIME_TYPE) { storage_.time = new Time(v); }
Value::Value(Array v) : type_(ARRAY_TYPE) { storage_.array = new Array(std::move(v)); }
Value::Value(Table v) : type_(TABLE_TYPE) { storage_.table = new Table(std::move(v)); }

// Starts as a null value, as copyFrom() requires, and stays one until the copy is complete.
Value::Value(const Value& other) : type_(NULL_TYPE) {
  storage_.integer = 0;
  copyFrom(other);
}

// Takes over the pointer without allocating and leaves the source null, so that its destructor has
// nothing to delete. Being noexcept also lets a growing std::vector move its elements instead of
// copying whole subtrees.
Value::Value(Value&& other) noexcept : type_(other.type_), storage_(other.storage_) {
  other.type_ = NULL_TYPE;
  other.storage_.integer = 0;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copy first so that an exception leaves this value unchanged.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  // Without this check a self-move would delete the storage it is about to take over.
  if (this != &other) {
    destroy();
    type_ = other.type_;
    storage_ = other.storage_;
    other.type_ = NULL_TYPE;
    other.storage_.integer = 0;
  }
  return *this;
}

Value::~Value() { destroy(); }

// Deleting an array or table runs the destructor of each element, so a whole tree is released
// recursively. The value ends as null, which makes a second call harmless. A new type held by
// pointer needs its own case here, in copyFrom() and in operator==.
void Value::destroy() noexcept {
  switch (type_) {
    case STRING_TYPE:
      delete storage_.string;
      break;
    case TIME_TYPE:
      delete storage_.time;
      break;
    case ARRAY_TYPE:
      delete storage_.array;
      break;
    case TABLE_TYPE:
      delete storage_.table;
      break;
    default:
      break;
  }
  type_ = NULL_TYPE;
  storage_.integer = 0;
}

// Called on a null value only (from the copy constructor).
void Value::copyFrom(const Value& other) {
  // Copying an Array or Table calls the copy constructor of each nested Value, which comes back
  // here; that makes the copy deep. The default case copies the union itself, which is enough for
  // types stored inline.
  switch (other.type_) {
    case STRING_TYPE:
      storage_.string = new std::string(*other.storage_.string);
      break;
    case TIME_TYPE:
      storage_.time = new Time(*other.storage_.time);
      break;
    case ARRAY_TYPE:
      storage_.array = new Array(*other.storage_.array);
      break;
    case TABLE_TYPE:
      storage_.table = new Table(*other.storage_.table);
      break;
    default:
      storage_ = other.storage_;
      break;
  }
  // The tag is set last: if an allocation above throws, this value never claims to own a pointer
  // it did not get.
  type_ = other.type_;
}

// The match is exact and nothing is converted: asDouble() on Value(3) throws
// "toml::Value::asDouble(): value is integer, not floating point".
void Value::requireType(Type expected, const char* getter) const {
  if (type_ != expected) {
    throw std::logic_error(std::string("toml::Value::") + getter + "(): value is " +
                           typeName(type_) + ", not " + typeName(expected));
  }
}

bool Value::asBool() const {
  requireType(BOOL_TYPE, "asBool");
  return storage_.boolean;
}

std::int64_t Value::asInt() const {
  requireType(INT_TYPE, "asInt");
  return storage_.integer;
}

double Value::asDouble() const {
  requireType(DOUBLE_TYPE, "asDouble");
  return storage_.floating;
}

const std::string& Value::asString() const {
  requireType(STRING_TYPE, "asString");
  return *storage_.string;
}

const Time& Value::asTime() const {
  requireType(TIME_TYPE, "asTime");
  return *storage_.time;
}

const Array& Value::asArray() const {
  requireType(ARRAY_TYPE, "asArray");
  return *storage_.array;
}

Array& Value::asArray() {
  requireType(ARRAY_TYPE, "asArray");
  return *storage_.array;
}

const Table& Value::asTable() const {
  requireType(TABLE_TYPE, "asTable");
  return *storage_.table;
}

Table& Value::asTable() {
  requireType(TABLE_TYPE, "asTable");
  return *storage_.table;
}

Value* Value::push(Value v) {
  if (type_ != ARRAY_TYPE) {
    throw std::runtime_error("type must be array to do push(Value).");
  }
  storage_.array->push_back(std::move(v));
  // The pointer refers to an element of the vector, so a later push() that makes the array grow
  // invalidates it.
  return &storage_.array->back();
}

Value* Value::setChild(const std::string& key, Value v) {
  if (type_ != TABLE_TYPE) {
    throw std::runtime_error("type must be table to do set(key, v).");
  }
  // A missing key first gets a null entry, which the next line fills. An existing entry is
  // overwritten in place, so pointers to the entry itself remain valid and see the new value.
  Value& slot = (*storage_.table)[key];
  slot = std::move(v);
  return &slot;
}

bool Value::operator==(const Value& other) const {
  // The tags must match before any member is read, so integer 1 and floating point 1.0 are
  // different values.
  if (type_ != other.type_) {
    return false;
  }
  switch (type_) {
    case NULL_TYPE:
      return true;
    case BOOL_TYPE:
      return storage_.boolean == other.storage_.boolean;
    case INT_TYPE:
      return storage_.integer == other.storage_.integer;
    case DOUBLE_TYPE:
      return storage_.floating == other.storage_.floating;
    case STRING_TYPE:
      return *storage_.string == *other.storage_.string;
    case TIME_TYPE:
      return *storage_.time == *other.storage_.time;
    case ARRAY_TYPE:
      return *storage_.array == *other.storage_.array;
    case TABLE_TYPE:
      return *storage_.table == *other.storage_.table;
  }
  return false;
}

const char* typeName(Value::Type type) {
  static const char* const kNames[] = {"null",   "boolean", "integer", "floating point",
                                       "string", "time",    "array",   "table"};
  // The names stand in the order of the Type numbers: tag 6 gives "array". A number outside 0 to 7
  // gives "unknown" instead of reading past the table.
  const int index = static_cast<int>(type);
  return index >= 0 && index <= 7 ? kNames[index] : "unknown";
}

}  // namespace toml
