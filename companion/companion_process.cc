/*
 * Signal and log-file steps of a companion program's run. BlockStopSignals has to come before
 * other threads are started, and the set it returns is what WaitForStopSignal later takes a signal
 * from, so no signal handler is involved.
 */
#include "companion/companion_process.h"

#include <errno.h>
#include <fcntl.h>

#include <system_error>

namespace tessaro_sensor_agent {

sigset_t BlockStopSignals() {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A write to a peer that has closed then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  return stop_signals;
}

int WaitForStopSignal(const sigset_t& stop_signals) {
  for (;;) {
    const int signal_number = sigwaitinfo(&stop_signals, nullptr);
    if (signal_number > 0) return signal_number;
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "sigwaitinfo(2)");
  }
}

int OpenCompanionLogFile(const CompanionProcessOptions& options) {
  if (options.log_file_path.empty()) return 2;
  // Each start empties an existing log; mode 0600 counts only when the file is created.
  return open(options.log_file_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

}  // namespace tessaro_sensor_agent
