/*
 * Turns the operator's text into a child number and, where there is one, the database's record.
 * ParseChildReference only sorts the text into number or serial number; ResolveChild then asks the
 * database, and DescribeChild words the result for messages.
 */
#include "service_clients/child_lookup.h"

#include <stdexcept>

#include "sensor_data_json/number_text.h"
#include "service_clients/failure.h"

namespace tessaro_sensor_agent::sensorctl {

ChildReference ParseChildReference(const std::string& text) {
  if (text.empty()) throw std::invalid_argument("the child device is empty");
  ChildReference reference;
  // Digits alone always mean a child number: "300" is refused as out of range, not tried as a
  // serial number.
  if (text.find_first_not_of("0123456789") == std::string::npos) {
    reference.child_number =
        static_cast<std::uint32_t>(ParseUnsigned(text, 1, kMaxChildNumber, "child number"));
  } else {
    reference.serial_number = text;
  }
  return reference;
}

ChildTarget ResolveChild(DatabaseClient& database, const ChildReference& reference) {
  ChildTarget target;
  if (reference.child_number) {
    // Kept from the reference, as the lookup may find no record to take it from.
    target.child_number = *reference.child_number;
    target.device = database.GetChildDeviceByChildNumber(target.child_number);
    return target;
  }
  target.device = database.GetChildDeviceBySerialNumber(reference.serial_number);
  if (!target.device) {
    throw Failure("unknown child device '" + reference.serial_number +
                  "': the database service has no child device with this serial number");
  }
  target.child_number = target.device->child_number();
  return target;
}

std::string DescribeChild(const ChildTarget& target) {
  std::string text = "child " + std::to_string(target.child_number);
  if (target.device) text += " (" + target.device->serial_number() + ")";
  return text;
}

}  // namespace tessaro_sensor_agent::sensorctl
