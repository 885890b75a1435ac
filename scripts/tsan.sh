#!/bin/sh
# Builds the tests of the concurrent parts with ThreadSanitizer (build-tsan/)
# and runs them: the platform's threads and locks, the child device set, the
# sensor data queue and the sink fan-out, the database service client, the
# gateway handler's run with its interrupt and watchdog threads, the sensor
# data source server, and the agent's supervisor with its worker threads (the
# in-process agent tests).
# Any data race, lock-order inversion, thread leak or other ThreadSanitizer
# report fails the run. Reports of accesses that the uninstrumented gRPC
# library makes are suppressed in scripts/tsan-suppressions.txt, each with
# the reason why it is not ours.
set -eu
cd "$(dirname "$0")/.."
# With --build-only it builds and stops (CI builds ahead, beside the tests).
build_only=false
if [ "${1:-}" = "--build-only" ]; then build_only=true; fi
./scripts/setup.sh
. ./scripts/compiler-cache.sh

# The test programs to build, and the suites (ctest -R) of the concurrent
# parts within them. device_gateway_tsan_tests holds only the files of
# these suites (device_gateway/CMakeLists.txt).
targets="platform_tests device_gateway_tsan_tests"
suites="Pthread|PthreadMutex|PthreadConditionVariable|SpinLock|ErrorHelpers|ChildDeviceSetThreadsTest"
suites="$suites|SensorDataMessageQueueTest|SinkFanOutTest|SinkFanOutIsolationTest|DatabaseServiceClient[A-Za-z]*"
suites="$suites|HandlerRunTest|HandlerFrameTest|InterruptThreadTest|WatchdogTest|RebootRequestTest"
suites="$suites|SourceServer[A-Za-z]*|AgentTest"
# The agent leaves a worker that outlives the grace period, with what it
# uses, to the end of the process, by design: its thread is never joined.
# That test runs on its own, where thread leaks are not reported.
abandoning="AgentTest\\.AWorkerThatIgnoresItsStopIsAbandonedAfterTheGracePeriod"

cmake -S . -B build-tsan -DTESSARO_WERROR=ON -DTESSARO_TSAN=ON \
  -DTESSARO_BUILD_BENCHMARKS=OFF >build-tsan.configure.log 2>&1 || {
  cat build-tsan.configure.log
  exit 1
}
for target in $targets; do
  cmake --build build-tsan -j "$(nproc)" --target "$target"
done
if $build_only; then exit 0; fi

# The calls that the uninstrumented gRPC, abseil and protobuf libraries (and
# the libraries only gRPC uses) make to intercepted functions (memcpy, free,
# epoll_wait ...) are not checked: their locks and queues are invisible to
# ThreadSanitizer anyway. One called_from_lib line per library, since a line
# that matches two libraries is refused. (ignore_noninstrumented_modules
# would take in libc and libstdc++ too, and with it ThreadSanitizer fails
# every thread that is cancelled in a blocking call.)
suppressions=build-tsan/tsan-suppressions.txt
{
  cat scripts/tsan-suppressions.txt
  for target in $targets; do
    ldd "$(find build-tsan -name "$target" -type f -perm -u+x | head -n 1)"
  done | awk '{ print $1 }' |
    grep -E '^lib(grpc|gpr|upb|address_sorting|absl_|protobuf|re2|cares|ssl|crypto)[^/]*\.so' |
    sort -u | sed 's/^/called_from_lib:/'
} >"$suppressions"

# A test reports every race it meets, then fails with status 66.
options="suppressions=$(pwd)/$suppressions second_deadlock_stack=1 history_size=4 exitcode=66"
TSAN_OPTIONS="$options" \
  ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -R "^($suites)\\." -E "^$abandoning\$"
TSAN_OPTIONS="$options report_thread_leaks=0" \
  ctest --test-dir build-tsan --output-on-failure -R "^$abandoning\$"
