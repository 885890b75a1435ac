// The argp parser of the simulator's command line.
#include "parent_device_sim/simulator_options.h"

#include <argp.h>
#include <errno.h>

#include <new>
#include <stdexcept>

#include "parent_device_sim/option_values.h"

// Published to argp: the answer to --version and the address in --help.
const char* argp_program_version = "tessaro-parent-device-sim 1.0.0";
const char* argp_program_bug_address = "<support@tessaro.example>";

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

// argp keys above the character range, so that no option has a short form.
enum OptionKey : int {
  // The values run on from here without gaps up to kLogLevel, 0x11A, and ParseOption treats that
  // whole range as this program's options. A new key belongs between the two ends and also needs a
  // row in kOptions and a case in ApplyOption.
  kLink = 0x100,
  kChildren,
  kSeed,
  kSpeed,
  kSerialNumber,
  kPanId,
  kChannelGroup,
  kFirmwareVersion,
  kRecord,
  kCrcErrorRate,
  kNoiseRate,
  kRestartAfter,
  kSilenceAfter,
  kSilenceDuration,
  kTestFirmware,
  kConfigResult,
  kConfigDelay,
  kOfflineRate,
  kEventRate,
  kReplyTimeout,
  kMaxResends,
  kTimeInterval,
  kPollInterval,
  kStartTime,
  kDuration,
  kVerbose,
  kLogLevel,
};

// A year in seconds bounds the time options: long enough for any run.
constexpr double kLongestTime = 366.0 * 86400.0;

// Rows without a name are group headings, and the number at the end of a row places it in its
// group. A null argument name makes a plain switch, as with --verbose. The empty row at the end is
// what tells argp to stop reading. Ranges and defaults in the texts are copies of those in
// ApplyOption and SimulatorOptions, so change them together.
const argp_option kOptions[] = {
    {nullptr, 0, nullptr, 0, "The pseudo-terminal and the parent device:", 1},
    {"link", kLink, "PATH", 0, "Place a symbolic link to the pseudo-terminal at PATH", 1},
    {"serial-number", kSerialNumber, "SERIAL", 0,
     "Serial number of the parent device, 14 characters (SIMPARENT00001)", 1},
    {"pan-id", kPanId, "ID", 0, "PAN ID of the radio network, 0 to 0xFFFF (0x1A2B)", 1},
    {"channel-group", kChannelGroup, "NUMBER", 0, "Radio channel group, 0 to 255 (1)", 1},
    {"firmware-version", kFirmwareVersion, "MAJOR.MINOR", 0,
     "Firmware version of the parent device (2.1)", 1},
    {nullptr, 0, nullptr, 0, "The simulated network:", 2},
    {"children", kChildren, "N", 0, "Number of child devices, 1 to 64 (4)", 2},
    {"seed", kSeed, "N", 0, "Seed of every random choice (1)", 2},
    {"speed", kSpeed, "FACTOR", 0, "Divide every simulated interval by FACTOR, 0.001 to 100000 (1)",
     2},
    {"start-time", kStartTime, "UNIX-TIME", 0,
     "Start the simulated clock of the measured values here instead of now", 2},
    {"event-rate", kEventRate, "RATE", 0,
     "Events per child device and simulated hour, 0 for none (1)", 2},
    {"offline-rate", kOfflineRate, "RATE", 0,
     "Chance per reading that a child device goes offline, 0 to 1 (0)", 2},
    {"config-result", kConfigResult, "N", 0,
     "Result that child devices report for a new configuration, 0 to 255 (0)", 2},
    {"config-delay", kConfigDelay, "SECONDS", 0,
     "Real time from the parent's to the child's acceptance of a configuration (1)", 2},
    {"record", kRecord, "FILE", 0, "Write every reading sent to FILE as JSON lines", 2},
    {nullptr, 0, nullptr, 0, "The conversation:", 3},
    {"reply-timeout", kReplyTimeout, "SECONDS", 0, "Resend a request unanswered this long (2)", 3},
    {"max-resends", kMaxResends, "N", 0, "Give a request up after N resends, 0 to 100 (3)", 3},
    {"time-interval", kTimeInterval, "SECONDS", 0, "Simulated time between time requests (600)", 3},
    {"poll-interval", kPollInterval, "SECONDS", 0,
     "Real time between Interrupt polls that pick up the agent's announcements, 0 for none (5)", 3},
    {nullptr, 0, nullptr, 0, "Faults:", 4},
    {"crc-error-rate", kCrcErrorRate, "RATE", 0, "Share of lines sent with a bad CRC, 0 to 1", 4},
    {"noise-rate", kNoiseRate, "RATE", 0,
     "Share of lines hit by line noise (junk before the line or within it), 0 to 1", 4},
    {"restart-after", kRestartAfter, "SECONDS", 0,
     "Restart the parent device (a second ParentDeviceInfo) after SECONDS", 4},
    {"silence-after", kSilenceAfter, "SECONDS", 0, "Fall silent after SECONDS", 4},
    {"silence-duration", kSilenceDuration, "SECONDS", 0,
     "Stay silent this long, 0 for the rest of the run (0)", 4},
    {"test-firmware", kTestFirmware, nullptr, 0,
     "Behave as a parent device running test firmware: console text, no protocol", 4},
    {nullptr, 0, nullptr, 0, "The run:", 5},
    {"duration", kDuration, "SECONDS", 0, "Exit after SECONDS of real time (run until a signal)",
     5},
    {"verbose", kVerbose, nullptr, 0, "Log every line read and written", 5},
    {"log-level", kLogLevel, "LEVEL", 0, "Log lines of LEVEL and more urgent ones (notice)", 5},
    {},
};

// Stores one option in its field. Since nothing is returned, a bad value can only be reported by
// an exception, which ParseOption turns into a message. A key without a case would be ignored,
// with ParseOption still reporting success. When an option is repeated, the last value stays.
void ApplyOption(int key, const char* argument, SimulatorOptions& options) {
  switch (key) {
    case kLink:
      // An empty link_path means that no link is wanted, so "--link=" is refused rather than
      // quietly taken as that.
      if (argument == nullptr || *argument == '\0') throw std::invalid_argument("empty path");
      options.link_path = argument;
      break;
    case kChildren:
      // The bounds given to ParseWholeNumber here and below fit the type of the field, so the
      // casts lose nothing.
      options.children = static_cast<unsigned int>(ParseWholeNumber(argument, 1, 64));
      break;
    case kSeed:
      options.seed = ParseWholeNumber(argument, 0, UINT64_MAX);
      break;
    case kSpeed:
      // The lower bound stays above zero because intervals are divided by this value: at 1000, the
      // 600 simulated seconds between time requests take 0.6 real seconds.
      options.speed = ParseDecimal(argument, 0.001, 100000.0);
      break;
    case kSerialNumber:
      options.serial_number = ParseSerialNumber(argument);
      break;
    case kPanId:
      options.pan_id = static_cast<unsigned short>(ParseWholeNumber(argument, 0, 0xFFFF));
      break;
    case kChannelGroup:
      options.channel_group = static_cast<unsigned char>(ParseWholeNumber(argument, 0, 255));
      break;
    case kFirmwareVersion:
      ParseFirmwareVersion(argument, options.firmware_major, options.firmware_minor);
      break;
    case kRecord:
      // Same rule as for the link: an empty record_path stands for no recording.
      if (argument == nullptr || *argument == '\0') throw std::invalid_argument("empty path");
      options.record_path = argument;
      break;
    case kCrcErrorRate:
      options.crc_error_rate = ParseRate(argument);
      break;
    case kNoiseRate:
      options.noise_rate = ParseRate(argument);
      break;
    case kRestartAfter:
      // 0 is accepted and equals the default, which means never.
      options.restart_after = ParseDecimal(argument, 0.0, kLongestTime);
      break;
    case kSilenceAfter:
      options.silence_after = ParseDecimal(argument, 0.0, kLongestTime);
      break;
    case kSilenceDuration:
      options.silence_duration = ParseDecimal(argument, 0.0, kLongestTime);
      break;
    case kTestFirmware:
      options.test_firmware = true;
      break;
    case kConfigResult:
      options.config_result = static_cast<unsigned char>(ParseWholeNumber(argument, 0, 255));
      break;
    case kConfigDelay:
      options.config_delay = ParseDecimal(argument, 0.0, kLongestTime);
      break;
    case kOfflineRate:
      options.offline_rate = ParseRate(argument);
      break;
    case kEventRate:
      // The upper bound amounts to one event per child and simulated second on average.
      options.event_rate = ParseDecimal(argument, 0.0, 3600.0);
      break;
    case kReplyTimeout:
      // Zero is excluded, so a request has at least 10 ms to be answered before it is sent again.
      options.reply_timeout = ParseDecimal(argument, 0.01, 3600.0);
      break;
    case kMaxResends:
      options.max_resends = static_cast<unsigned int>(ParseWholeNumber(argument, 0, 100));
      break;
    case kTimeInterval:
      options.time_interval = ParseDecimal(argument, 1.0, 3600.0);
      break;
    case kPollInterval:
      options.poll_interval = ParseDecimal(argument, 0.0, kLongestTime);
      break;
    case kStartTime:
      // The range starts at 1 because 0 in the field means that the clock starts now. The upper
      // bound fits int64_t, so the cast cannot turn negative.
      options.start_time = static_cast<int64_t>(ParseWholeNumber(argument, 1, 253402300799ULL));
      break;
    case kDuration:
      options.duration = ParseDecimal(argument, 0.0, kLongestTime);
      break;
    case kVerbose:
      options.verbose = true;
      break;
    case kLogLevel:
      options.log_level = ParseLogLevel(argument);
      break;
  }
}

// Finds the long name for an error message. Headings and the end row have a null name and are
// skipped; an unknown key gives an empty string, so the result can go straight to "%s".
const char* OptionName(int key) {
  for (const argp_option& option : kOptions) {
    if (option.name != nullptr && option.key == key) return option.name;
  }
  return "";
}

error_t ParseOption(int key, char* argument, argp_state* state) {
  // This is the object whose address ParseSimulatorOptions hands to argp_parse.
  auto& options = *static_cast<SimulatorOptions*>(state->input);
  // argp also calls this function with special keys of its own, which lie outside this range and
  // go on to the checks below.
  if (key >= kLink && key <= kLogLevel) {
    // Nothing may unwind through argp's C code.
    try {
      ApplyOption(key, argument, options);
      return 0;
    } catch (const std::invalid_argument& e) {
      // With the default flags argp_error prints the message and ends the process, so the return
      // after it only matters if argp is told not to exit.
      argp_error(state, "'--%s': %s", OptionName(key), e.what());
      return EINVAL;
    } catch (const std::bad_alloc&) {
      return ENOMEM;
    }
  }
  // Words that belong to no option arrive under this key. The simulator takes none, so "--speed 10
  // extra" is rejected because of "extra".
  if (key == ARGP_KEY_ARG) {
    argp_error(state, "unexpected argument '%s'", argument);
    return EINVAL;
  }
  // For argp's special keys this answer only says that they are not handled here, and parsing goes
  // on.
  return ARGP_ERR_UNKNOWN;
}

// The first null is the description of positional arguments, of which there are none. The last
// three stand for child parsers, a help filter and a translation domain.
const argp kParser = {kOptions,
                      ParseOption,
                      nullptr,
                      "Plays the radio parent device of the Tessaro SEONSOR Device Gateway on a "
                      "pseudo-terminal, with a simulated network of child devices. It prints the "
                      "path of the pseudo-terminal on standard output; run the agent with "
                      "--use-dummy-device --device-file-path=PATH.",
                      nullptr,
                      nullptr,
                      nullptr};

}  // namespace

// Starts from the defaults in SimulatorOptions, and argp overwrites just the options given. With
// flags 0 argp answers --help, --usage and --version itself and exits the process, so call this
// before there is anything to clean up.
SimulatorOptions ParseSimulatorOptions(int argc, char** argv) {
  SimulatorOptions options;
  argp_parse(&kParser, argc, argv, 0, nullptr, &options);
  return options;
}

}  // namespace tessaro_sensor_agent::parent_device_sim
