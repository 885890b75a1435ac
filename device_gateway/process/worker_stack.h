// The stack sizes of the agent's threads, and a probe that measures how
// much of a worker's stack its work used.
//
// The probe is a diagnostic aid: with TESSARO_MEASURE_WORKER_STACKS set in
// the environment, the agent gives each worker a stack of the same size
// that it allocated and painted itself (with a guard page below it), and
// logs each worker's high-water mark when the worker has been joined. The
// agent thread creates, reads and destroys probes.
#pragma once

#include <cstddef>

#include "device_gateway/platform/no_copy.h"
#include "device_gateway/platform/pthread_attribute.h"

namespace tessaro_sensor_agent {

// What threads get when nobody asks for a size (gRPC's own threads, the
// handler's interrupt thread): 1 MiB.
constexpr size_t kDefaultThreadStackSize = 1048576;

// The four workers. Under their heaviest paths (a sink notification of a
// large message, the database writes, the conversion and verbose logging of
// 7-register readings, the server's start) they use at most 13.6 KB on
// x86_64 and 11.1 KB on ARMv7, thread-local storage included: 32 KiB keeps
// more than half of each stack unused. gRPC's tracing (GRPC_TRACE, a
// diagnostic mode) takes up to 23.6 KiB and 20.5 KiB: then the workers get
// 64 KiB. Sanitizer builds instrument every frame, so they get far more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSARO_SANITIZED_STACKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSARO_SANITIZED_STACKS 1
#endif
#endif
#if defined(TESSARO_SANITIZED_STACKS)
constexpr size_t kWorkerStackSize = 1048576;
constexpr size_t kTracingWorkerStackSize = 1048576;
#else
constexpr size_t kWorkerStackSize = 32768;
constexpr size_t kTracingWorkerStackSize = 65536;
#endif

// The environment variable that switches gRPC's tracing on.
constexpr const char* kGrpcTraceVariable = "GRPC_TRACE";

// kTracingWorkerStackSize while GRPC_TRACE is set and not empty,
// kWorkerStackSize otherwise.
size_t WorkerStackSize();

class WorkerStackProbe : private NoCopy {
 public:
  // The environment variable that asks for probes.
  static constexpr const char* kEnvironmentVariable = "TESSARO_MEASURE_WORKER_STACKS";
  static bool Requested();

  // Maps `size` bytes of stack (rounded up to whole pages) and a guard page
  // below them, and paints the stack. Throws std::system_error on failure.
  explicit WorkerStackProbe(size_t size);
  ~WorkerStackProbe();

  // Makes threads created with `attribute` run on this stack.
  void Attach(PthreadAttribute& attribute);
  // The bytes between the top of the stack and the deepest byte written.
  size_t used_bytes() const;
  size_t size() const { return size_; }

 private:
  static constexpr unsigned char kPaint = 0xA5;

  unsigned char* mapping_ = nullptr;  // the guard page, then the stack
  size_t mapping_size_ = 0;
  unsigned char* stack_ = nullptr;
  size_t size_ = 0;
};

}  // namespace tessaro_sensor_agent
