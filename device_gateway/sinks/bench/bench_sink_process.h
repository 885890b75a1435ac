// The sinks of the fan-out benchmark, in a process of their own as the
// applications on a gateway are: the benchmark program starts itself again
// with --serve-sinks, and that process serves SensorDataSink.Notify on one
// socket per sink. What each sink received (the reading's sequence number
// and its delay from the push) goes into a file that both processes map, so
// the benchmark process's own CPU time is the fan-out's side alone.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaro_sensor_agent::bench {

// How a sink answers: at once, never (until the caller gives up), or after
// 600 ms.
enum class SinkKind { kPrompt, kHung, kSlow600 };

constexpr int kMaxSinks = 8;
constexpr int kMaxRecords = 20000;

// One sink's record in the shared file. Only one call per sink is in
// flight, so one handler at a time writes it.
struct SinkRecord {
  std::atomic<std::uint32_t> calls;     // calls that arrived
  std::atomic<std::uint32_t> received;  // readings recorded (answered OK)
  std::int64_t delay_ns[kMaxRecords];   // push to the Notify handler
  std::int32_t sequence[kMaxRecords];   // the reading's child_number
};

struct SharedRecords {
  SinkRecord sinks[kMaxSinks];
};

// The sink process as the benchmark sees it: started with the sinks
// `names`/`kinds` in `sink_directory`, ended (SIGTERM, then reaped) when the
// object goes.
class SinkProcess {
 public:
  SinkProcess(const std::string& sink_directory, const std::vector<std::string>& names,
              const std::vector<SinkKind>& kinds);
  ~SinkProcess();
  SinkProcess(const SinkProcess&) = delete;
  SinkProcess& operator=(const SinkProcess&) = delete;

  // True once every sink's socket exists (at most `seconds`).
  bool WaitUntilListening(int seconds) const;
  const SinkRecord& record(int sink) const { return records_->sinks[sink]; }

 private:
  std::string sink_directory_;
  std::vector<std::string> names_;
  std::string records_path_;
  SharedRecords* records_ = nullptr;
  pid_t pid_ = -1;
};

// The main of the sink process: `arguments` after --serve-sinks are the sink
// directory, the records file and one NAME:KIND per sink (prompt, hung,
// slow600). Returns when SIGTERM comes.
int ServeSinks(int argc, char** argv);

// Steady clock in nanoseconds; the same clock in both processes.
std::int64_t NowNanoseconds();

}  // namespace tessaro_sensor_agent::bench
