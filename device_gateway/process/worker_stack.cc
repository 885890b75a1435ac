/*
 * Chooses the stack size for workers and, on request, supplies a stack whose use can be measured.
 * The probe maps a guard page with the stack above it and fills the stack with a known byte;
 * Attach hands it to a thread's attribute, and used_bytes later looks for the lowest byte that
 * changed. The probe must outlive the thread that runs on its memory.
 */
#include "device_gateway/process/worker_stack.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "device_gateway/platform/error.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {

size_t WorkerStackSize() {
  const char* trace = std::getenv(kGrpcTraceVariable);
  return trace != nullptr && *trace != '\0' ? kTracingWorkerStackSize : kWorkerStackSize;
}

bool WorkerStackProbe::Requested() {
  const char* value = std::getenv(kEnvironmentVariable);
  return value != nullptr && *value != '\0';
}

WorkerStackProbe::WorkerStackProbe(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 33000 becomes 9 pages or 36864 bytes, while
  // 32768 stays as it is.
  size_ = (size + page - 1) / page * page;
  mapping_size_ = size_ + page;
  void* mapping = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) ThrowSystemError(errno, "mmap(2)");
  mapping_ = static_cast<unsigned char*>(mapping);
  // The guard is the lowest page because the stack grows down towards it: an overflow faults there
  // instead of writing into neighbouring memory.
  if (mprotect(mapping_, page, PROT_NONE) != 0) {
    // Saved first because munmap may overwrite errno. The unmapping is done here because the
    // destructor does not run when the constructor throws.
    const int error_number = errno;
    munmap(mapping_, mapping_size_);
    ThrowSystemError(error_number, "mprotect(2)");
  }
  stack_ = mapping_ + page;
  std::memset(stack_, kPaint, size_);
}

WorkerStackProbe::~WorkerStackProbe() {
  if (munmap(mapping_, mapping_size_) != 0) {
    WriteLog(LogLevel::kErr, "munmap(2) failed: errno=%d", errno);
  }
}

void WorkerStackProbe::Attach(PthreadAttribute& attribute) {
  // pthread_attr_setstack takes the lowest address of the stack, not its top, and the guard page
  // stays outside the given range.
  const int error_number = pthread_attr_setstack(attribute.native(), stack_, size_);
  if (error_number != 0) ThrowSystemError(error_number, "pthread_attr_setstack(3)");
}

size_t WorkerStackProbe::used_bytes() const {
  // The stack grows down: the untouched paint lies at the low end.
  size_t untouched = 0;
  while (untouched < size_ && stack_[untouched] == kPaint) ++untouched;
  // With 32768 bytes of stack and 20000 still painted from the low end, the result is 12768.
  return size_ - untouched;
}

}  // namespace tessaro_sensor_agent
