/*
 * Replays stored correction entries into a map of offsets keyed by product and quantity, takes
 * edits, and writes the result back as a new entry list. One table of chips drives this: operator
 * input is checked against it, Apply sorts entries by it and ToConfig writes in its order.
 * FromConfig feeds the entries to Apply one by one, so a later entry overrides an earlier one. Set
 * and the Clear methods change the same map and mark the chip as touched, which is what makes
 * ToConfig rewrite it. Entries of products outside the table bypass the map and are appended at
 * the end.
 */
#include "service_clients/correction_model.h"

#include <stdexcept>

#include "sensor_data_json/enum_names.h"
#include "sensor_data_json/sensor_names.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

std::string ChipNames() {
  std::string names;
  for (const CorrectionChip& chip : CorrectionChips()) {
    if (!names.empty()) names += ", ";
    names += ProductName(chip.product);
  }
  return names;
}

std::string QuantityNames(const std::vector<pb::SensorDeviceClass>& quantities) {
  std::string names;
  for (pb::SensorDeviceClass quantity : quantities) {
    if (!names.empty()) names += ", ";
    names += QuantityName(quantity);
  }
  return names;
}

// Takes the quantity as a plain int so that unparsed or unknown numbers can be tested before any
// cast to the enum.
bool Corrects(const CorrectionChip& chip, int quantity) {
  for (pb::SensorDeviceClass accepted : chip.quantities) {
    if (accepted == quantity) return true;
  }
  return false;
}

// The double value type is set even on entries without a value, because Apply ignores an entry of
// another type before it looks at whether a value is present.
pb::SensorCorrectionConfig Entry(int product, int quantity) {
  pb::SensorCorrectionConfig entry;
  entry.mutable_sensor()->set_product_id(static_cast<pb::SensorDeviceProductId>(product));
  entry.mutable_sensor()->set_device_class(static_cast<pb::SensorDeviceClass>(quantity));
  entry.set_value_type(pb::SENSOR_VALUE_TYPE_DOUBLE);
  return entry;
}

}  // namespace

// Built on first use and kept until the program ends, so pointers from FindCorrectionChip stay
// valid. The row order is also the order in which ToConfig writes the chips.
const std::vector<CorrectionChip>& CorrectionChips() {
  static const std::vector<CorrectionChip> chips = {
      {pb::SENSOR_DEVICE_PRODUCT_ID_ADXL343,
       {pb::SENSOR_DEVICE_CLASS_ACCELERATION_X, pb::SENSOR_DEVICE_CLASS_ACCELERATION_Y,
        pb::SENSOR_DEVICE_CLASS_ACCELERATION_Z}},
      {pb::SENSOR_DEVICE_PRODUCT_ID_OPT3001, {pb::SENSOR_DEVICE_CLASS_ILLUMINANCE}},
      {pb::SENSOR_DEVICE_PRODUCT_ID_SI7021,
       {pb::SENSOR_DEVICE_CLASS_TEMPERATURE, pb::SENSOR_DEVICE_CLASS_HUMIDITY}},
      {pb::SENSOR_DEVICE_PRODUCT_ID_TMP117, {pb::SENSOR_DEVICE_CLASS_TEMPERATURE}},
  };
  return chips;
}

const CorrectionChip* FindCorrectionChip(int product_id) {
  for (const CorrectionChip& chip : CorrectionChips()) {
    if (chip.product == product_id) return &chip;
  }
  return nullptr;
}

pb::SensorDeviceProductId ParseCorrectionSensor(const std::string& text) {
  // The parser's own error is swallowed: product then stays -1, the table lookup finds nothing,
  // and the operator gets one text that lists the chips with corrections. A valid product name
  // outside the table ends the same way.
  int product = -1;
  try {
    product = ParseEnumName(*pb::SensorDeviceProductId_descriptor(), "SENSOR_DEVICE_PRODUCT_ID_",
                            "sensor", text);
  } catch (const std::invalid_argument&) {
  }
  if (FindCorrectionChip(product) == nullptr) {
    throw std::invalid_argument("unknown sensor '" + text + "'; corrections apply to " +
                                ChipNames());
  }
  return static_cast<pb::SensorDeviceProductId>(product);
}

pb::SensorDeviceClass ParseCorrectionQuantity(const std::string& text) {
  int quantity = -1;
  try {
    quantity = ParseEnumName(*pb::SensorDeviceClass_descriptor(), "SENSOR_DEVICE_CLASS_",
                             "quantity", text);
  } catch (const std::invalid_argument&) {
  }
  for (const CorrectionChip& chip : CorrectionChips()) {
    if (Corrects(chip, quantity)) return static_cast<pb::SensorDeviceClass>(quantity);
  }
  throw std::invalid_argument("unknown quantity '" + text +
                              "'; corrections apply to acceleration-x, acceleration-y, "
                              "acceleration-z, illuminance, temperature, humidity");
}

// Counts the chips that correct the quantity. Humidity is found at SI7021 alone, so count is 1 and
// that chip is returned; temperature is found at SI7021 and TMP117, so count is 2 and the error
// names both.
pb::SensorDeviceProductId ChipOfQuantity(pb::SensorDeviceClass quantity) {
  std::string candidates;
  const CorrectionChip* found = nullptr;
  int count = 0;
  for (const CorrectionChip& chip : CorrectionChips()) {
    if (!Corrects(chip, quantity)) continue;
    found = &chip;
    ++count;
    candidates += (candidates.empty() ? "" : " or ") + ProductName(chip.product);
  }
  if (count != 1) {
    throw std::invalid_argument("several sensors measure " + QuantityName(quantity) +
                                "; name one with --sensor: " + candidates);
  }
  return found->product;
}

void CheckChipQuantity(pb::SensorDeviceProductId product, pb::SensorDeviceClass quantity) {
  const CorrectionChip* chip = FindCorrectionChip(product);
  if (chip == nullptr || !Corrects(*chip, quantity)) {
    throw std::invalid_argument(
        ProductName(product) + " has no " + QuantityName(quantity) + " correction; it corrects " +
        (chip == nullptr ? std::string("nothing") : QuantityNames(chip->quantities)));
  }
}

Corrections Corrections::FromConfig(const pb::ChildDeviceSensorCorrectionConfig& config) {
  Corrections corrections;
  int position = 0;
  for (const pb::SensorCorrectionConfig& entry : config.sensor_correction_configs()) {
    corrections.Apply(++position, entry);
  }
  return corrections;
}

// Position counts from 1 and serves the texts in ignored_.
void Corrections::Apply(int position, const pb::SensorCorrectionConfig& entry) {
  const int product = entry.has_sensor() ? entry.sensor().product_id() : 0;
  const CorrectionChip* chip = FindCorrectionChip(product);
  const std::string where = "entry " + std::to_string(position) + " (" + ProductName(product) + ")";
  if (chip == nullptr) {
    // Kept unchanged for ToConfig, which would otherwise drop the entry when the list is written
    // back.
    other_entries_.push_back(entry);
    if (product != pb::SENSOR_DEVICE_PRODUCT_ID_ADS1115_PB36) {
      ignored_.push_back(where + ": no corrections for this sensor");
    }
    return;
  }
  // Marked before the checks below, so a chip whose entries are all ignored is still rewritten by
  // ToConfig; ignored entries of such a chip are not carried over.
  touched_chips_.insert(product);
  if (entry.value_type() != pb::SENSOR_VALUE_TYPE_DOUBLE) {
    ignored_.push_back(where + ": its value type is not double");
    return;
  }
  switch (entry.oneof_value_case()) {
    case pb::SensorCorrectionConfig::ONEOF_VALUE_NOT_SET:
      // The entry's quantity plays no part here. After TMP117 temperature 0.5 and then a TMP117
      // entry without value, no TMP117 offset is left; a later entry may set one again.
      ClearChip(product);
      return;
    case pb::SensorCorrectionConfig::kDoubleValue:
      break;
    default:
      ignored_.push_back(where + ": its value is not a double");
      return;
  }
  const int quantity = entry.sensor().device_class();
  if (!Corrects(*chip, quantity)) {
    ignored_.push_back(where + ": it has no " + QuantityName(quantity) + " correction");
    return;
  }
  values_[{product, quantity}] = entry.double_value();
}

// The pair is stored unchecked. ToConfig looks up the pairs in the chip table, so one outside it
// would not be written; CheckChipQuantity tests for that.
void Corrections::Set(int product, int quantity, double offset) {
  touched_chips_.insert(product);
  values_[{product, quantity}] = offset;
}

// Chips without offsets are touched too, so ToConfig then writes an entry without value for each
// of the four chips.
void Corrections::ClearAll() {
  for (const CorrectionChip& chip : CorrectionChips()) ClearChip(chip.product);
}

void Corrections::ClearChip(int product) {
  touched_chips_.insert(product);
  for (auto it = values_.begin(); it != values_.end();) {
    it = it->first.product == product ? values_.erase(it) : std::next(it);
  }
}

// With SI7021 temperature -0.5 and humidity 2, clearing humidity makes ToConfig write the entry
// without value and then temperature -0.5. Clearing an absent quantity still touches the chip.
void Corrections::ClearQuantity(int product, int quantity) {
  touched_chips_.insert(product);
  values_.erase({product, quantity});
}

pb::ChildDeviceSensorCorrectionConfig Corrections::ToConfig(
    const std::string& serial_number) const {
  pb::ChildDeviceSensorCorrectionConfig config;
  config.set_serial_number(serial_number);
  for (const CorrectionChip& chip : CorrectionChips()) {
    if (touched_chips_.count(chip.product) == 0) continue;
    // Without value: switches the chip's corrections off before the values.
    *config.add_sensor_correction_configs() = Entry(chip.product, pb::SENSOR_DEVICE_CLASS_UNKNOWN);
    for (pb::SensorDeviceClass quantity : chip.quantities) {
      const auto value = values_.find({chip.product, quantity});
      if (value == values_.end()) continue;
      pb::SensorCorrectionConfig entry = Entry(chip.product, quantity);
      entry.set_double_value(value->second);
      *config.add_sensor_correction_configs() = entry;
    }
  }
  // These keep their stored order among themselves but now follow the chips' entries.
  for (const pb::SensorCorrectionConfig& entry : other_entries_) {
    *config.add_sensor_correction_configs() = entry;
  }
  return config;
}

}  // namespace tessaro_sensor_agent::sensorctl
