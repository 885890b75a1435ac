// Test helper: a thread that runs a worker's Run loop (the sink fan-out's,
// the database client's) until its Shutdown ends it with ShutdownDone, as
// the agent's worker threads do.
#pragma once

#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/pthread.h"

namespace tessaro_sensor_agent {

template <typename Worker>
class RunUntilShutdownThread : public BasicPthread {
 public:
  explicit RunUntilShutdownThread(Worker& worker) : worker_(worker) {}
  bool ended_by_shutdown() const { return ended_by_shutdown_; }

 protected:
  void DoExecute() override {
    try {
      worker_.Run();
    } catch (const ShutdownDone&) {
      ended_by_shutdown_ = true;
    }
  }

 private:
  Worker& worker_;
  bool ended_by_shutdown_ = false;  // read after Join
};

}  // namespace tessaro_sensor_agent
