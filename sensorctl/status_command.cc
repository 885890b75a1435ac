// `status`: the agent's figures of health: a readable summary, one JSON
// object, or the Prometheus text; with --watch the summary (or a JSON line)
// again every second until Ctrl-C.
#include <argp.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include "sensorctl/commands.h"
#include "sensorctl/status_client.h"
#include "sensorctl/status_json_format.h"
#include "sensorctl/status_prometheus_format.h"
#include "sensorctl/status_text_format.h"
#include "sensorctl/stop_signals.h"
#include "service_clients/failure.h"

namespace tessaro_sensor_agent::sensorctl {
namespace {

// kText is the default in StatusOptions, so in this command it also means that neither --json nor
// --prometheus was given; SetFormat relies on that.
enum class StatusFormat { kText, kJson, kPrometheus };

struct StatusOptions {
  GlobalOptions global;
  StatusFormat format = StatusFormat::kText;
  bool watch = false;
};

// The keys start above the character range, so argp offers these options by their long names only
// and none of them gets a one-letter form.
enum Key { kJson = 1000, kPrometheus, kWatch };

constexpr std::chrono::milliseconds kWatchInterval{1000};
// Cursor home and clear screen: each refresh replaces the last one.
constexpr char kClearScreen[] = "\033[H\033[2J";

const struct argp_option kOptions[] = {
    {"json", kJson, nullptr, 0, "Print one JSON object (one per line with --watch)", 0},
    {"prometheus", kPrometheus, nullptr, 0,
     "Print the figures in the Prometheus text exposition format (for node_exporter's "
     "textfile collector)",
     0},
    {"watch", kWatch, nullptr, 0, "Print the figures again every second until Ctrl-C", 0},
    {nullptr, 0, nullptr, 0, nullptr, 0}};

// Comparing with the format already chosen lets the same option be given twice, while --json
// followed by --prometheus, or the reverse, is refused. argp_error prints the message and exits
// here, because argp_parse is called without flags that would stop it.
void SetFormat(struct argp_state* state, StatusOptions& options, StatusFormat format) {
  if (options.format != StatusFormat::kText && options.format != format) {
    argp_error(state, "--json and --prometheus do not go together");
  }
  options.format = format;
}

error_t ParseOption(int key, char*, struct argp_state* state) {
  auto& options = *static_cast<StatusOptions*>(state->input);
  switch (key) {
    // The child parser in kGlobalOptionsChildren writes straight into options.global. Index 0 is
    // its place in that list, so the two must stay in step.
    case ARGP_KEY_INIT:
      state->child_inputs[0] = &options.global;
      return 0;
    case kJson:
      SetFormat(state, options, StatusFormat::kJson);
      return 0;
    case kPrometheus:
      SetFormat(state, options, StatusFormat::kPrometheus);
      return 0;
    case kWatch:
      options.watch = true;
      return 0;
    case ARGP_KEY_ARG:
      argp_error(state, "status takes no arguments");
      return 0;
    // Both options have been seen by now, so the check works whichever of them came first on the
    // command line.
    case ARGP_KEY_END:
      // A scrape takes one report at a time.
      if (options.watch && options.format == StatusFormat::kPrometheus) {
        argp_error(state, "--watch and --prometheus do not go together");
      }
      return 0;
    // argp needs this answer for keys that are not handled here; returning 0 would claim them as
    // consumed.
    default:
      return ARGP_ERR_UNKNOWN;
  }
}

// Each result ends with a newline: FormatStatusJson leaves it out, so it is added here, while the
// other two formatters write their own.
std::string Format(const tessaro_sensor_status::StatusReport& report, StatusFormat format) {
  switch (format) {
    case StatusFormat::kJson:
      return FormatStatusJson(report) + "\n";
    case StatusFormat::kPrometheus:
      return FormatStatusPrometheus(report);
    default:
      return FormatStatusText(report);
  }
}

// Until Ctrl-C: an agent that stops answering is shown as such, and the
// figures come back when it answers again.
int Watch(StatusClient& client, StatusFormat format, StopSignals& stop_signals) {
  // The clear-screen codes are meant for a terminal only; output sent to a file or a pipe gets the
  // plain reports one after another.
  const bool terminal = isatty(STDOUT_FILENO) == 1;
  for (;;) {
    std::string text;
    try {
      text = Format(client.GetStatus(), format);
    } catch (const Failure& e) {
      text = std::string("tessaro-sensorctl: ") + e.what() + "\n";
    }
    if (terminal && format == StatusFormat::kText) text = kClearScreen + text;
    std::cout << text << std::flush;
    // Wait is also the pause between two reports: it returns 0 after a full second, or the
    // signal's number as soon as one arrives. The time GetStatus takes comes on top of that
    // second.
    if (stop_signals.Wait(kWatchInterval) != 0) return kExitOk;
  }
}

}  // namespace

int RunStatusCommand(int argc, char** argv, const GlobalOptions& global) {
  const struct argp argp = {kOptions,
                            ParseOption,
                            nullptr,
                            "Shows what the agent counted since it started: the serial link "
                            "(lines, CRC errors, Nacks, connections), the readings, every "
                            "joined child device (last heard, rssi, battery, configuration), "
                            "the sinks, the queue and the database writes.",
                            kGlobalOptionsChildren,
                            nullptr,
                            nullptr};
  StatusOptions options;
  // This copy has to come before argp_parse, whose child parser then works on the same object and
  // can change the values taken over from the caller.
  options.global = global;
  argp_parse(&argp, argc, argv, 0, nullptr, &options);
  if (options.watch) {
    // Blocked before gRPC starts its threads, which inherit the mask.
    StopSignals stop_signals;
    // Declared after stop_signals and therefore destroyed before it: the signal mask is restored
    // only when the client is gone.
    StatusClient client(options.global.service_directory);
    return Watch(client, options.format, stop_signals);
  }
  StatusClient client(options.global.service_directory);
  // Unlike in Watch, a Failure from GetStatus is not caught here; it leaves the function before
  // anything is printed and is left to the caller.
  std::cout << Format(client.GetStatus(), options.format) << std::flush;
  return kExitOk;
}

}  // namespace tessaro_sensor_agent::sensorctl
