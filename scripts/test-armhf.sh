#!/bin/sh
# Runs the tests of the ARMv7 build here, under Debian's qemu-user: the
# cross-build (scripts/cross-build.sh, into build-armhf/; only what is
# missing is compiled) and then CTest on it. CTest runs every test program
# under qemu-arm (the toolchain file's emulator), and the test fixtures start
# the programs of the build the same way (TESSARO_PROGRAM_RUNNER), with the
# armhf multiarch libraries of this machine.
#
# The tests that cannot run under the emulator are left out by name below,
# each with its reason; the README lists them too.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh armhf qemu
./scripts/cross-build.sh

excluded=""
# exclude NAME-REGEX REASON: leaves the tests out and says why.
exclude() {
  excluded="${excluded:+$excluded|}$1"
  echo "test-armhf: not run under qemu-arm: $1: $2"
}
# qemu-user starts a thread of its own in every program it runs, and a thread
# takes a process ID: in the agent's PID namespace the emulated namespace
# init's thread is PID 2, so the agent is PID 3 and not the PID 2 that these
# tests check in its pid file and its log lines (and the daemon's PID moves
# further still). The same tests run on x86_64 in scripts/test.sh.
namespace_pids="namespace PID numbers: qemu-user's own threads take PIDs in the namespace"
exclude 'AgentProcessTest\.AStopAndContinueIsNoStopSignal' "$namespace_pids"
exclude 'AgentProcessTest\.StopDuringTheDatabaseWaitStartsNoWorker' "$namespace_pids"
exclude 'AgentStartUpTest\.PidFileHoldsThePidWhileRunningAndGoesAtExit' "$namespace_pids"
exclude 'AgentStartUpTest\.ADaemonRunsDetachedAndStopsOnSigterm' "$namespace_pids"
exclude 'AgentStartUpTest\.APidFileIsNeverWrittenThroughASymbolicLink' "$namespace_pids"
# qemu-user does not pass TIOCGEXCL, the request that reads the exclusive
# flag back, on to the kernel; the agent itself only sets and clears the
# flag. The test runs on x86_64.
exclude 'GatewayTtyPortTest\.TheLineIsExclusiveWhileOpen' "qemu-user does not pass TIOCGEXCL on"

# A test that fails is run once more: the emulator runs the programs several
# times slower, and on a busy machine now and then a test's own wait runs
# out. A fault fails both runs.
set -- --test-dir build-armhf --output-on-failure -j "$(nproc)" --repeat until-pass:2
if [ -n "$excluded" ]; then set -- "$@" -E "$excluded"; fi
ctest "$@"
