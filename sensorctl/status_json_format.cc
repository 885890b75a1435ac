// The report is written by walking its schema, so that a figure added to
// the schema appears in the JSON without a change here.
#include "sensorctl/status_json_format.h"

#include <cctype>

#include "sensor_data_json/enum_names.h"
#include "sensor_data_json/sensor_data_json_format.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using Json = nlohmann::ordered_json;

// "NodeType" -> "NODE_TYPE_": the prefix of the enum's value names.
std::string ValuePrefix(const EnumDescriptor& descriptor) {
  // An underscore goes in front of each capital except the first: at the T of "NodeType" the
  // prefix is "NODE", which becomes "NODE_T". Neighbouring capitals are split too, so "ABc" would
  // give "A_BC_". The casts to unsigned char are needed because the cctype functions are undefined
  // for negative values.
  std::string prefix;
  for (const char c : descriptor.name()) {
    if (std::isupper(static_cast<unsigned char>(c)) && !prefix.empty()) prefix += '_';
    prefix += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return prefix + "_";
}

// Declared ahead because the two functions call each other: MessageJson asks ValueJson for each
// value, and ValueJson comes back here for a nested message.
Json MessageJson(const Message& message);

// The field's value, or its `index`th value when it is repeated.
Json ValueJson(const Message& message, const FieldDescriptor& field, int index) {
  const Reflection& r = *message.GetReflection();
  const bool repeated = field.is_repeated();
  // Reflection has one getter for each C++ type, and protobuf aborts the program when the getter
  // does not match the field, so the type is chosen first. `index` is read only for a repeated
  // field.
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_UINT64:
      return repeated ? r.GetRepeatedUInt64(message, &field, index) : r.GetUInt64(message, &field);
    case FieldDescriptor::CPPTYPE_UINT32:
      return repeated ? r.GetRepeatedUInt32(message, &field, index) : r.GetUInt32(message, &field);
    case FieldDescriptor::CPPTYPE_INT64:
      return repeated ? r.GetRepeatedInt64(message, &field, index) : r.GetInt64(message, &field);
    case FieldDescriptor::CPPTYPE_INT32:
      return repeated ? r.GetRepeatedInt32(message, &field, index) : r.GetInt32(message, &field);
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return repeated ? r.GetRepeatedDouble(message, &field, index) : r.GetDouble(message, &field);
    case FieldDescriptor::CPPTYPE_BOOL:
      return repeated ? r.GetRepeatedBool(message, &field, index) : r.GetBool(message, &field);
    case FieldDescriptor::CPPTYPE_STRING:
      return repeated ? r.GetRepeatedString(message, &field, index) : r.GetString(message, &field);
    case FieldDescriptor::CPPTYPE_ENUM: {
      // The value is read as a number, not as a descriptor, so a number that this schema does not
      // name still reaches EnumShortName unchanged.
      const int number = repeated ? r.GetRepeatedEnumValue(message, &field, index)
                                  : r.GetEnumValue(message, &field);
      const EnumDescriptor& type = *field.enum_type();
      return EnumShortName(type, ValuePrefix(type).c_str(), number);
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return MessageJson(repeated ? r.GetRepeatedMessage(message, &field, index)
                                  : r.GetMessage(message, &field));
    default:
      return nullptr;
  }
}

Json MessageJson(const Message& message) {
  const Reflection& r = *message.GetReflection();
  const auto& descriptor = *message.GetDescriptor();
  // Starting from an explicit object makes a message without fields print as {} instead of null.
  // The ordered JSON type keeps the fields in the order the schema declares them.
  Json object = Json::object();
  for (int i = 0; i < descriptor.field_count(); ++i) {
    const FieldDescriptor& field = *descriptor.field(i);
    // This inserts the key at once and the branches below fill it. The reference holds only while
    // no other key is added to `object`, since the ordered type may move its entries when it
    // grows.
    Json& value = object[field.name()];
    if (field.is_repeated()) {
      // Set before the loop, so a repeated field without values prints as [] and not as null.
      value = Json::array();
      for (int j = 0; j < r.FieldSize(message, &field); ++j) {
        value.push_back(ValueJson(message, field, j));
      }
    } else if (field.cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE && field.has_presence() &&
               !r.HasField(message, &field)) {
      value = nullptr;  // a figure that does not exist yet
    } else {
      // An unset nested message also comes here: reflection returns its default instance, so its
      // section is still printed, with null or default figures inside. The -1 is never used, as
      // the field is not repeated.
      value = ValueJson(message, field, -1);
    }
  }
  return object;
}

}  // namespace

std::string FormatStatusJson(const tessaro_sensor_status::StatusReport& report) {
  return JsonText(MessageJson(report));
}

}  // namespace tessaro_sensor_agent::sensorctl
