#!/bin/sh
# Builds the tests of the concurrent parts with ThreadSanitizer (build-tsan/)
# and runs them: the platform's threads and locks, the child device set, the
# sensor data queue and the sink fan-out, the database service client, the
# gateway handler's run with its interrupt and watchdog threads, the sensor
# data source server, and the agent's supervisor with its worker threads (the
# in-process agent tests).
# Any data race, lock-order inversion or other ThreadSanitizer report fails
# the run. Reports of accesses that the uninstrumented gRPC library makes are
# suppressed in scripts/tsan-suppressions.txt, each with the reason why it is
# not ours.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh

# The test programs to build, and the suites (ctest -R) of the concurrent
# parts within them.
targets="platform_tests device_gateway_tests"
suites="Pthread|PthreadMutex|PthreadConditionVariable|SpinLock|ErrorHelpers|ChildDeviceSetThreadsTest"
suites="$suites|SensorDataMessageQueueTest|SinkFanOutTest|DatabaseServiceClient[A-Za-z]*"
suites="$suites|HandlerRunTest|HandlerFrameTest|InterruptThreadTest|WatchdogTest|RebootRequestTest"
suites="$suites|SourceServer[A-Za-z]*|AgentTest"

cmake -S . -B build-tsan -DTESSARO_WERROR=ON -DTESSARO_TSAN=ON \
  -DTESSARO_BUILD_BENCHMARKS=OFF >build-tsan.configure.log 2>&1 || {
  cat build-tsan.configure.log
  exit 1
}
for target in $targets; do
  cmake --build build-tsan -j "$(nproc)" --target "$target"
done

# ignore_noninstrumented_modules: the calls that the uninstrumented gRPC,
# abseil and protobuf libraries make to intercepted functions (memcpy, free,
# epoll_wait ...) are not checked; their locks and queues are invisible to
# ThreadSanitizer anyway. A test reports every race it meets, then fails
# with status 66.
TSAN_OPTIONS="suppressions=$(pwd)/scripts/tsan-suppressions.txt second_deadlock_stack=1 \
ignore_noninstrumented_modules=1 \
history_size=4 exitcode=66" \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -R "^($suites)\\."
