// A broker address on 127.0.0.1 that never answers, for the tests of a
// client that must stay stoppable while it connects. Either the connection
// is never made (the listener's queue is kept full, so the kernel drops the
// client's SYNs and its connect(2) waits for minutes), or it is made and
// nothing is ever read from it or written to it. One test thread.
#pragma once

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent::end_to_end {

class SilentBroker : private NoCopy {
 public:
  enum class Kind { kDropsConnections, kAcceptsAndSaysNothing };

  explicit SilentBroker(Kind kind);
  ~SilentBroker();

  // The listening port; 0 when the listener could not be set up.
  int port() const { return port_; }
  // True once a client other than this object's own has reached the point
  // where it waits for the broker: its SYN sent (kDropsConnections) or its
  // connection made (kAcceptsAndSaysNothing).
  bool ClientWaiting() const;

 private:
  const Kind kind_;
  int listener_ = -1;
  // kDropsConnections: the one connection that fills the listener's queue.
  int filler_ = -1;
  int port_ = 0;
};

}  // namespace tessaro_sensor_agent::end_to_end
