// The operator's names for the schema's enum values: the value's name
// without the enum's prefix, in lower case with dashes
// (SENSOR_EVENT_CONFIG_SINGLE_TAP_LOW is "single-tap-low"). Parsing accepts
// that form, upper case, underscores and the full name; every alias of a
// value is accepted. Plain functions; any thread.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>

namespace tessaro_sensor_agent::sensorctl {

// The short name of the first name of `number`, or "unknown(<number>)".
std::string EnumShortName(const google::protobuf::EnumDescriptor& descriptor, const char* prefix,
                          int number);

// The value named by `text`; throws std::invalid_argument naming `what` and
// listing the accepted names.
int ParseEnumName(const google::protobuf::EnumDescriptor& descriptor, const char* prefix,
                  const char* what, const std::string& text);

// Every short name of the enum (aliases included), comma-separated.
std::string EnumShortNames(const google::protobuf::EnumDescriptor& descriptor, const char* prefix);

}  // namespace tessaro_sensor_agent::sensorctl
