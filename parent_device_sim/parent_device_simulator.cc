/*
 * Runs the simulator as one poll loop in which each pass reads the clock, notes whether the agent
 * has the terminal open, applies the run-wide faults, runs timers and the conversation, and writes
 * queued bytes before it waits. Input is read after the wait and handed line by line to the
 * conversation. The connected and silent flags gate nearly every step, so they are updated first
 * in each pass. Timers and replies run on this same thread and need no locking among themselves.
 */
#include "parent_device_sim/parent_device_simulator.h"

#include <poll.h>
#include <sys/signalfd.h>

#include <algorithm>
#include <cerrno>

#include "device_gateway/gateway_protocol/error.h"
#include "device_gateway/platform/log.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

// An empty path means no recording; the sender then receives a null writer.
std::unique_ptr<RecordWriter> OpenRecord(const std::string& path) {
  return path.empty() ? nullptr : std::make_unique<RecordWriter>(path);
}

ConversationSettings SettingsOf(const SimulatorOptions& options) {
  ConversationSettings settings;
  settings.reply_timeout_ms = static_cast<int64_t>(options.reply_timeout * 1000.0);
  settings.max_resends = static_cast<int>(options.max_resends);
  return settings;
}

// Fractions below a millisecond are cut off: 1.5 seconds gives 1500. The speed-up factor plays no
// part here.
int64_t Milliseconds(double seconds) { return static_cast<int64_t>(seconds * 1000.0); }

}  // namespace

// Members are built in the order of their declaration, and the later ones hold references to the
// earlier ones. They must be given options_, the copy owned here, since the caller's object may be
// gone by the time Run is called.
ParentDeviceSimulator::ParentDeviceSimulator(const SimulatorOptions& options)
    : options_(options),
      clock_(options_.speed, options_.start_time),
      record_(OpenRecord(options_.record_path)),
      faults_(FaultRates{options_.crc_error_rate, options_.noise_rate},
              RandomSource(options_.seed).Derive(300)),
      port_(&faults_),
      conversation_(port_, SettingsOf(options_)),
      sender_(conversation_, record_.get(), clock_),
      network_(options_, conversation_, scheduler_, clock_, sender_),
      session_(options_, conversation_, scheduler_, clock_, network_) {
  if (!options_.link_path.empty()) terminal_.CreateLink(options_.link_path);
  port_.set_verbose(options_.verbose);
}

void ParentDeviceSimulator::Run(int signal_fd) {
  WriteLog(LogLevel::kNotice, "parent device %s on %s with %u child devices, seed %llu",
           options_.serial_number.c_str(), slave_path().c_str(), options_.children,
           static_cast<unsigned long long>(options_.seed));
  while (true) {
    const int64_t now = clock_.Now();
    // A duration of zero or less sets no limit, and the loop then ends on a signal.
    if (options_.duration > 0.0 && now >= Milliseconds(options_.duration)) break;
    CheckConnection(now);
    ApplyRunFaults(now);
    Step(now);
    WriteToAgent();

    pollfd fds[2] = {{signal_fd, POLLIN, 0}, {-1, 0, 0}};
    nfds_t count = 1;
    // Without an agent the terminal stays out of the poll set: the hang-up on the master side
    // would make poll return at once, over and over.
    if (connected_) {
      fds[1].fd = terminal_.master_fd();
      // POLLOUT is asked for while bytes are pending; otherwise a writable terminal would end
      // every wait immediately.
      fds[1].events = static_cast<short>(POLLIN | (port_.output().empty() ? 0 : POLLOUT));
      count = 2;
    }
    GetSystem().Poll(fds, count, WaitTimeout(clock_.Now()));
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      GetSystem().Read(signal_fd, &info, sizeof info);
      WriteLog(LogLevel::kNotice, "signal %u: stopping", info.ssi_signo);
      break;
    }
    // POLLOUT needs no branch, because waking up is enough: the next pass calls WriteToAgent.
    if (count == 2 && (fds[1].revents & POLLIN) != 0) ReadFromAgent(clock_.Now());
  }
  LogSummary();
}

// Acts on changes only. Both directions clear the assembler and the port, so that half a line from
// one agent is not joined to the first line of the next.
void ParentDeviceSimulator::CheckConnection(int64_t now) {
  const bool connected = terminal_.IsAgentConnected();
  if (connected == connected_) return;
  connected_ = connected;
  assembler_.Clear();
  port_.Clear();
  if (connected) {
    WriteLog(LogLevel::kNotice, "the agent opened %s", slave_path().c_str());
    // If the agent opens the line during a silence, no session begins here; the end of the silence
    // starts it through Restart.
    if (!options_.test_firmware && !silent_) session_.Begin();
    next_console_line_ = now;
    return;
  }
  WriteLog(LogLevel::kNotice, "the agent closed %s; waiting for it to come back",
           slave_path().c_str());
  session_.End();
  // Lines the agent did not read would greet the next agent: gone.
  terminal_.DiscardUnreadOutput();
}

// The silence covers its start but not its end: after 10 seconds for 5 seconds, it holds from
// 10000 up to 14999 ms and ends at 15000. A duration of zero or less makes it last for the rest of
// the run.
void ParentDeviceSimulator::ApplyRunFaults(int64_t now) {
  if (options_.silence_after > 0.0) {
    const int64_t start = Milliseconds(options_.silence_after);
    const bool forever = options_.silence_duration <= 0.0;
    const bool silent =
        now >= start && (forever || now < start + Milliseconds(options_.silence_duration));
    if (silent && !silent_) {
      WriteLog(LogLevel::kNotice, "fault: the parent device falls silent");
      port_.Clear();
    } else if (!silent && silent_) {
      // A hung parent device comes back by restarting.
      WriteLog(LogLevel::kNotice, "fault: the parent device recovers from its silence");
      if (connected_ && !options_.test_firmware) session_.Restart();
    }
    silent_ = silent;
  }
  // Happens once per run. A restart that falls due during a silence or without an agent stays
  // pending until the line is open and the device speaks again.
  if (!restart_done_ && options_.restart_after > 0.0 &&
      now >= Milliseconds(options_.restart_after) && connected_ && !silent_ &&
      !options_.test_firmware) {
    restart_done_ = true;
    session_.Restart();
  }
}

void ParentDeviceSimulator::Step(int64_t now) {
  if (!connected_ || silent_) return;
  if (options_.test_firmware) {
    if (now >= next_console_line_) {
      port_.WriteRaw(console_.NextLine());
      // Counted from now rather than from the planned time, so a late pass does not cause a burst
      // of lines.
      next_console_line_ = now + TestFirmwareConsole::kLineIntervalMs;
    }
    return;
  }
  // Timers go first because they queue messages, then reply timeouts are handled, then the
  // conversation is pumped; what it sends can thus leave in the same pass.
  scheduler_.RunDue(now);
  conversation_.OnTime(now);
  conversation_.Pump(now);
}

// Collects the candidate wake times and keeps the nearest, at most a minute away. With no faults
// set, now at 1000, a duration of 5 seconds and a timer due at 1300, the wait is 300 ms. The
// result must not be negative, since poll would then wait without limit.
int ParentDeviceSimulator::WaitTimeout(int64_t now) const {
  int64_t wake = now + 60000;
  auto earlier = [&wake](int64_t time) { wake = std::min(wake, time); };
  if (!connected_) earlier(now + kDisconnectedPollMs);
  if (options_.duration > 0.0) earlier(Milliseconds(options_.duration));
  if (options_.silence_after > 0.0) {
    earlier(std::max(now, Milliseconds(options_.silence_after)));
    if (options_.silence_duration > 0.0 &&
        now < Milliseconds(options_.silence_after) + Milliseconds(options_.silence_duration)) {
      earlier(Milliseconds(options_.silence_after) + Milliseconds(options_.silence_duration));
    }
  }
  if (!restart_done_ && options_.restart_after > 0.0) {
    earlier(std::max(now, Milliseconds(options_.restart_after)));
  }
  if (connected_ && !silent_) {
    int64_t due = 0;
    if (options_.test_firmware) earlier(next_console_line_);
    if (scheduler_.NextDue(due)) earlier(due);
    if (conversation_.Deadline(due)) earlier(due);
    // A request that is waiting while no reply is outstanding can go out at once, so there is no
    // wait.
    if (!conversation_.awaiting_reply() && conversation_.waiting() > 0) earlier(now);
  }
  // Past times (a silence already begun ...) are handled in the next step.
  return static_cast<int>(std::clamp<int64_t>(wake - now, 0, 60000));
}

void ParentDeviceSimulator::ReadFromAgent(int64_t now) {
  char chunk[4096];
  // Reads until the terminal has nothing more, which requires a non-blocking descriptor; otherwise
  // the last read would stall the whole loop.
  while (true) {
    const IoResult result = GetSystem().Read(terminal_.master_fd(), chunk, sizeof chunk);
    // EAGAIN: all read; EIO: the agent closed the line (seen next step).
    if (result.failed() || result.count() == 0) break;
    assembler_.Feed(chunk, result.count(), port_.input());
  }
  while (port_.HasLine()) {
    std::string text;
    try {
      // The loop relies on a bad line being taken off the input even when this throws; if it
      // stayed, the same line would come up forever.
      text = port_.ReadLineCrc();
    } catch (const gateway_protocol::CrcError& e) {
      WriteLog(LogLevel::kWarning, "damaged line from the agent ignored: %s", e.what());
      continue;
    } catch (const gateway_protocol::Error& e) {
      WriteLog(LogLevel::kWarning, "malformed line from the agent ignored: %s", e.what());
      continue;
    }
    // Counts lines that passed the checks, including those ignored during a silence.
    ++lines_received_;
    // A silent or test-firmware parent device does not listen either.
    if (!silent_ && !options_.test_firmware) conversation_.OnLine(text, now);
  }
  // A reply may have freed the conversation for its next request, which is passed on without
  // waiting for another pass.
  if (!silent_ && !options_.test_firmware) conversation_.Pump(now);
}

void ParentDeviceSimulator::WriteToAgent() {
  if (!connected_ || silent_) return;
  // Above 1048576 bytes the whole queue is dropped, not just the excess.
  if (port_.output().size() > kMostPendingOutput) {
    WriteLog(LogLevel::kWarning, "the agent does not read; %zu bytes dropped",
             port_.output().size());
    port_.ConsumeOutput(port_.output().size());
    return;
  }
  while (!port_.output().empty()) {
    const std::string& output = port_.output();
    const IoResult result = GetSystem().Write(terminal_.master_fd(), output.data(), output.size());
    // EAGAIN: the line is full, POLLOUT resumes; EIO: the agent left.
    if (result.failed() || result.count() == 0) return;
    // A write may take less than was offered: of 5000 bytes the terminal may accept 4096, and the
    // loop then offers the other 904.
    port_.ConsumeOutput(result.count());
  }
}

void ParentDeviceSimulator::LogSummary() const {
  WriteLog(LogLevel::kNotice,
           "stopped: %lu connections, %lu readings (%lu dropped), %lu resends, %lu requests "
           "dropped, %lu lines received, %lu lines with a damaged CRC, %lu lines garbled by "
           "noise, %lu noise bursts",
           session_.connections(), sender_.readings_queued(), sender_.readings_dropped(),
           conversation_.resends(), conversation_.overflows(), lines_received_,
           faults_.damaged_lines(), faults_.garbled_lines(), faults_.noise_bursts());
}

}  // namespace tessaro_sensor_agent::parent_device_sim
