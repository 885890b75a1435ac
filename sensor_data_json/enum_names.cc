/*
 * Translates between protobuf enum values and dashed lower-case names by searching the enum's
 * descriptor at run time, so no table of names is kept here. ShortName and FullName are the two
 * directions of one spelling rule. The public functions join them to descriptor lookups, and a
 * failed parse lists what EnumShortNames returns.
 */
#include "sensor_data_json/enum_names.h"

#include <cctype>
#include <stdexcept>

namespace tessaro_sensor_agent::sensorctl {
namespace {

std::string ShortName(const std::string& full_name, const std::string& prefix) {
  std::string name = full_name.compare(0, prefix.size(), prefix) == 0
                         ? full_name.substr(prefix.size())
                         : full_name;
  for (char& c : name) {
    // tolower and toupper are undefined for negative char values, hence the cast to unsigned char.
    c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// The full name that `text` stands for, in the schema's spelling.
std::string FullName(const std::string& text, const std::string& prefix) {
  std::string name;
  for (char c : text) {
    name += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // With the prefix "SENSOR_EVENT_CONFIG_", both "single-tap-low" and the full name end as
  // SENSOR_EVENT_CONFIG_SINGLE_TAP_LOW, because a prefix that is already there is not added again.
  return name.compare(0, prefix.size(), prefix) == 0 ? name : prefix + name;
}

}  // namespace

std::string EnumShortName(const google::protobuf::EnumDescriptor& descriptor, const char* prefix,
                          int number) {
  const google::protobuf::EnumValueDescriptor* value = descriptor.FindValueByNumber(number);
  if (value == nullptr) return "unknown(" + std::to_string(number) + ")";
  return ShortName(value->name(), prefix);
}

int ParseEnumName(const google::protobuf::EnumDescriptor& descriptor, const char* prefix,
                  const char* what, const std::string& text) {
  // Empty text is refused before the lookup, since FullName would turn it into the bare prefix.
  const google::protobuf::EnumValueDescriptor* value =
      text.empty() ? nullptr : descriptor.FindValueByName(FullName(text, prefix));
  if (value == nullptr) {
    throw std::invalid_argument("unknown " + std::string(what) + " '" + text +
                                "'; known: " + EnumShortNames(descriptor, prefix));
  }
  return value->number();
}

std::string EnumShortNames(const google::protobuf::EnumDescriptor& descriptor, const char* prefix) {
  std::string names;
  for (int i = 0; i < descriptor.value_count(); ++i) {
    if (!names.empty()) names += ", ";
    names += ShortName(descriptor.value(i)->name(), prefix);
  }
  return names;
}

}  // namespace tessaro_sensor_agent::sensorctl
