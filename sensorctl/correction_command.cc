// `correction show|set|clear SERIAL`: a child device's sensor corrections
// (an offset added to one quantity of one chip). `set` and `clear` write the
// corrections to the database service and then tell the agent, which applies
// them to the device's next readings.
#include <argp.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "sensor_data_json/number_text.h"
#include "sensor_data_json/sensor_names.h"
#include "sensorctl/commands.h"
#include "sensorctl/correction_change.h"
#include "sensorctl/correction_model.h"
#include "sensorctl/database_client.h"
#include "sensorctl/failure.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

namespace pb = tessaro_sensor_grpc_service;

// argp treats printable ASCII keys as short options, so values from 1000 up give long names only.
// The global parser also uses 1000 without a clash, since argp hands an option to the parser whose
// table lists it.
enum Key { kSensor = 1000, kQuantity, kOffset, kForce };

// Filled by ParseOption during argp_parse and read by Run afterwards. The optional members keep
// "not given" apart from a real value, which CheckComplete and Change rely on.
struct CorrectionOptions {
  GlobalOptions global;
  std::string action;
  std::string serial_number;
  int arguments = 0;
  std::optional<pb::SensorDeviceProductId> sensor;
  std::optional<pb::SensorDeviceClass> quantity;
  std::optional<double> offset;
  bool force = false;
};

const struct argp_option kOptions[] = {
    {"sensor", kSensor, "SENSOR", 0,
     "The chip: adxl343, opt3001, si7021 or tmp117 (needed for temperature)", 0},
    {"quantity", kQuantity, "QUANTITY", 0,
     "acceleration-x, acceleration-y, acceleration-z, illuminance, temperature or humidity", 0},
    {"offset", kOffset, "VALUE", 0,
     "set: the offset added to the quantity, in its unit (m/s², lx, °C, %RH)", 0},
    {"force", kForce, nullptr, 0,
     "Store corrections for a serial number the database service does not know", 0},
    {nullptr, 0, nullptr, 0, nullptr, 0}};

// Sorts positional arguments by their order: the post-increment makes the first one case 0, the
// second case 1, and a third an error. CheckComplete reads the final count.
void TakeArgument(CorrectionOptions& options, struct argp_state* state, const char* arg) {
  switch (options.arguments++) {
    case 0:
      options.action = arg;
      if (options.action != "show" && options.action != "set" && options.action != "clear") {
        argp_error(state, "unknown action '%s'; use show, set or clear", arg);
      }
      return;
    case 1:
      options.serial_number = arg;
      if (options.serial_number.empty()) argp_error(state, "the serial number is empty");
      return;
    default:
      argp_error(state, "too many arguments");
  }
}

// Runs at ARGP_KEY_END because its rules span several options, which may come in any order on the
// command line.
void CheckComplete(CorrectionOptions& options, struct argp_state* state) {
  if (options.arguments < 2)
    argp_error(state, "give the action (show, set or clear) and the SERIAL");
  const bool show = options.action == "show";
  if (show && (options.sensor || options.quantity || options.offset || options.force)) {
    argp_error(state, "show takes no options");
  }
  // Asks whether the options were given, not what they hold, so --offset=0 passes.
  if (options.action == "set" && (!options.quantity || !options.offset)) {
    argp_error(state, "set needs --quantity and --offset");
  }
  if (options.action == "clear" && options.offset) argp_error(state, "clear takes no --offset");
  // Without a quantity there is no pair to check: "clear S --sensor=tmp117" leaves here with only
  // the sensor set, and Change then clears that chip.
  if (show || !options.quantity) return;
  ParseArgument(state, [&] {
    // An omitted sensor is derived from the quantity, so that Change can dereference both. A
    // std::invalid_argument from either call becomes a usage error.
    if (!options.sensor) options.sensor = ChipOfQuantity(*options.quantity);
    CheckChipQuantity(*options.sensor, *options.quantity);
  });
}

error_t ParseOption(int key, char* arg, struct argp_state* state) {
  auto& options = *static_cast<CorrectionOptions*>(state->input);
  // argp passes a null arg for options without a value and for some of its own events, and a
  // std::string must not be built from null.
  const std::string text = arg != nullptr ? arg : "";
  switch (key) {
    case ARGP_KEY_INIT:
      // The child parser writes the service directory through this pointer, so it must be set
      // before any option is parsed.
      state->child_inputs[0] = &options.global;
      return 0;
    case kSensor:
      ParseArgument(state, [&] { options.sensor = ParseCorrectionSensor(text); });
      return 0;
    case kQuantity:
      ParseArgument(state, [&] { options.quantity = ParseCorrectionQuantity(text); });
      return 0;
    case kOffset:
      ParseArgument(state, [&] { options.offset = ParseFiniteDouble(text, "offset"); });
      return 0;
    case kForce:
      options.force = true;
      return 0;
    case ARGP_KEY_ARG:
      TakeArgument(options, state, arg);
      return 0;
    case ARGP_KEY_END:
      CheckComplete(options, state);
      return 0;
    default:
      return ARGP_ERR_UNKNOWN;
  }
}

std::string Offset(double value, int quantity) {
  char text[40];
  // Prints a sign and at most six significant digits: 0.5 gives "+0.5", 1234567 gives
  // "+1.23457e+06".
  std::snprintf(text, sizeof text, "%+g", value);
  const std::string unit = QuantityUnit(quantity);
  return unit.empty() ? text : std::string(text) + " " + unit;
}

void PrintCorrections(const std::string& serial_number, const Corrections& corrections) {
  if (corrections.values().empty()) {
    std::cout << serial_number << ": no corrections in effect\n";
  } else {
    std::cout << serial_number << ": corrections in effect:\n";
    for (const auto& [key, value] : corrections.values()) {
      std::cout << "  " << ProductName(key.product) << " " << QuantityName(key.quantity) << " "
                << Offset(value, key.quantity) << "\n";
    }
  }
  for (const std::string& ignored : corrections.ignored()) {
    std::cout << "  ignored by the agent: " << ignored << "\n";
  }
}

// The order of the tests matters: a quantity comes with a sensor (CheckComplete fills it in), so
// testing the sensor first would clear the whole chip instead of one quantity.
void Change(const CorrectionOptions& options, Corrections& corrections) {
  if (options.action == "set") {
    corrections.Set(*options.sensor, *options.quantity, *options.offset);
  } else if (options.quantity) {
    corrections.ClearQuantity(*options.sensor, *options.quantity);
  } else if (options.sensor) {
    corrections.ClearChip(*options.sensor);
  } else {
    corrections.ClearAll();
  }
}

int Run(const CorrectionOptions& options) {
  DatabaseClient database(options.global.service_directory);
  const std::string& serial = options.serial_number;
  const bool set = options.action == "set";
  // Change edits the loaded set, so corrections it does not touch are written back along with the
  // new one. Only "set" with --force accepts an unknown serial number.
  Corrections corrections = StoredCorrections(database, serial, set && options.force,
                                              set ? " (--force stores them anyway)" : "");
  if (options.action == "show") {
    PrintCorrections(serial, corrections);
    return kExitOk;
  }
  Change(options, corrections);
  StoreCorrections(database, serial, corrections);
  PrintCorrections(serial, corrections);
  // TellAgentOfCorrections may throw although the store succeeded; flushing first puts the stored
  // result out before that failure is reported.
  std::cout.flush();
  TellAgentOfCorrections(options.global.service_directory, serial);
  std::cout << "the agent applies them from the next reading\n";
  return kExitOk;
}

}  // namespace

int RunCorrectionCommand(int argc, char** argv, const GlobalOptions& global) {
  const struct argp argp = {
      kOptions,
      ParseOption,
      "show SERIAL\nset SERIAL --quantity=QUANTITY --offset=VALUE\nclear SERIAL",
      "Shows or changes the sensor corrections of the child device with serial number SERIAL. "
      "clear without options removes every correction; with --sensor, that chip's; with "
      "--quantity, that one.",
      kGlobalOptionsChildren,
      nullptr,
      nullptr};
  CorrectionOptions options;
  // Starts from the globals the caller passed in, so a service directory set there holds unless
  // this parse overrides it.
  options.global = global;
  argp_parse(&argp, argc, argv, 0, nullptr, &options);
  return Run(options);
}

}  // namespace tessaro_sensor_agent::sensorctl
