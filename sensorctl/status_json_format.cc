// The report is written by walking its schema, so that a figure added to
// the schema appears in the JSON without a change here.
#include "sensorctl/status_json_format.h"

#include <cctype>

#include "sensorctl/enum_names.h"
#include "sensorctl/json_text.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// "NodeType" -> "NODE_TYPE_": the prefix of the enum's value names.
std::string ValuePrefix(const EnumDescriptor& descriptor) {
  std::string prefix;
  for (const char c : descriptor.name()) {
    if (std::isupper(static_cast<unsigned char>(c)) && !prefix.empty()) prefix += '_';
    prefix += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return prefix + "_";
}

void AppendMessage(std::string& out, const Message& message);

// The field's value, or its `index`th value when it is repeated.
void AppendValue(std::string& out, const Message& message, const FieldDescriptor& field,
                 int index) {
  const Reflection& r = *message.GetReflection();
  const bool repeated = field.is_repeated();
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_UINT64:
      AppendJsonUnsigned(out, repeated ? r.GetRepeatedUInt64(message, &field, index)
                                       : r.GetUInt64(message, &field));
      break;
    case FieldDescriptor::CPPTYPE_UINT32:
      AppendJsonUnsigned(out, repeated ? r.GetRepeatedUInt32(message, &field, index)
                                       : r.GetUInt32(message, &field));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      AppendJsonInteger(
          out, repeated ? r.GetRepeatedInt64(message, &field, index) : r.GetInt64(message, &field));
      break;
    case FieldDescriptor::CPPTYPE_INT32:
      AppendJsonInteger(
          out, repeated ? r.GetRepeatedInt32(message, &field, index) : r.GetInt32(message, &field));
      break;
    case FieldDescriptor::CPPTYPE_DOUBLE:
      AppendJsonDouble(out, repeated ? r.GetRepeatedDouble(message, &field, index)
                                     : r.GetDouble(message, &field));
      break;
    case FieldDescriptor::CPPTYPE_BOOL:
      AppendJsonBool(
          out, repeated ? r.GetRepeatedBool(message, &field, index) : r.GetBool(message, &field));
      break;
    case FieldDescriptor::CPPTYPE_STRING:
      AppendJsonString(out, repeated ? r.GetRepeatedString(message, &field, index)
                                     : r.GetString(message, &field));
      break;
    case FieldDescriptor::CPPTYPE_ENUM: {
      const int number = repeated ? r.GetRepeatedEnumValue(message, &field, index)
                                  : r.GetEnumValue(message, &field);
      const EnumDescriptor& type = *field.enum_type();
      AppendJsonString(out, EnumShortName(type, ValuePrefix(type).c_str(), number));
      break;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      AppendMessage(out, repeated ? r.GetRepeatedMessage(message, &field, index)
                                  : r.GetMessage(message, &field));
      break;
    default:
      out += "null";
  }
}

void AppendMessage(std::string& out, const Message& message) {
  const Reflection& r = *message.GetReflection();
  const auto& descriptor = *message.GetDescriptor();
  out += '{';
  for (int i = 0; i < descriptor.field_count(); ++i) {
    const FieldDescriptor& field = *descriptor.field(i);
    AppendJsonKey(out, field.name().c_str());
    if (field.is_repeated()) {
      out += '[';
      for (int j = 0; j < r.FieldSize(message, &field); ++j) {
        if (j > 0) out += ',';
        AppendValue(out, message, field, j);
      }
      out += ']';
    } else if (field.cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE && field.has_presence() &&
               !r.HasField(message, &field)) {
      out += "null";  // a figure that does not exist yet
    } else {
      AppendValue(out, message, field, -1);
    }
  }
  out += '}';
}

}  // namespace

std::string FormatStatusJson(const tessaro_sensor_status::StatusReport& report) {
  std::string out;
  AppendMessage(out, report);
  return out;
}

}  // namespace tessaro_sensor_agent::sensorctl
