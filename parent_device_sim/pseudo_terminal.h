// PseudoTerminal: the simulated serial line. The simulator holds the master
// side; the agent opens the slave side (its path, or a symbolic link to it)
// as its dummy parent device. The line is switched to raw mode, because the
// agent's dummy port sets no line settings, and a hang-up of the master
// tells whether the agent has the slave open: the constructor opens and
// closes the slave once, so that the hang-up shows until the agent comes.
// Owned and used by the event loop thread.
#pragma once

#include <string>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent::parent_device_sim {

class PseudoTerminal : private NoCopy {
 public:
  // Opens the master side. Throws std::system_error.
  PseudoTerminal();
  // Removes the link if it still points to this terminal, closes the master.
  ~PseudoTerminal();

  // Places a symbolic link to the slave at `path`. An existing symbolic
  // link there is replaced; any other file is left alone and the call
  // throws std::runtime_error.
  void CreateLink(const std::string& path);

  int master_fd() const { return master_fd_; }
  const std::string& slave_path() const { return slave_path_; }

  // Whether the agent holds the slave open (no hang-up on the master).
  bool IsAgentConnected() const;
  // Throws away what the simulator wrote and the agent did not read, so that
  // an agent that opens the line next starts with a clean line.
  void DiscardUnreadOutput();

 private:
  int master_fd_ = -1;
  std::string slave_path_;
  std::string link_path_;
};

}  // namespace tessaro_sensor_agent::parent_device_sim
