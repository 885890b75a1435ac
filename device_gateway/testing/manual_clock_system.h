// Test helper: a LinuxSystem whose time stands still until the test moves
// it. Every clock reads one fake time. A sleep blocks (as a cancellation
// point) until the test has advanced the time past its end; a timed
// condition-variable wait ends every few milliseconds as a wake-up (real
// or spurious), and as a time-out once the fake time has passed its
// deadline (it assumes a condition variable on the monotonic clock). KillProcess is
// recorded and never sent; the modem-control lines are fake. Everything
// else reaches Linux (in a ThreadSanitizer build, poll in short rounds:
// see Poll). Any thread may use it.
//
//   ScopedFakeSystem<ManualClockSystem> fake;
//   ... a thread sleeps 60 s ...
//   ASSERT_TRUE(fake->WaitForSleep(60));
//   fake->Advance(60);  // the sleeper wakes
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <time.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "device_gateway/platform/cancellation_point.h"
#include "device_gateway/platform/io_control.h"
#include "device_gateway/platform/linux_system.h"

namespace tessaro_sensor_agent {

class ManualClockSystem : public LinuxSystem {
 public:
  static constexpr int64_t kStart = 1700000000;  // 2023-11-14, a realistic wall clock

  using LinuxSystem::GetTime;
  using LinuxSystem::KillProcess;
  using LinuxSystem::Sleep;
  using LinuxSystem::WaitConditionVariable;

  ManualClockSystem() {
    pthread_mutex_init(&mutex_, nullptr);
    pthread_cond_init(&changed_, nullptr);
  }
  ~ManualClockSystem() override {
    pthread_cond_destroy(&changed_);
    pthread_mutex_destroy(&mutex_);
  }

  TimeSpec GetTime(ClockId) override { return Now(); }

  void Sleep(ClockId, bool absolute, const TimeSpec& time) override {
    CancellationPoint cancellation_point;
    Check();
    Locked locked(*this);
    const TimeSpec end = absolute ? time : now_ + time;
    const int64_t seconds = (end - now_).seconds;
    ++sleeping_[seconds];
    sleeps_.push_back(seconds);
    pthread_cond_broadcast(&changed_);
    // A cancellation leaves through the wait with mutex_ held again.
    struct Awake {
      ManualClockSystem& fake;
      int64_t seconds;
      ~Awake() {
        if (--fake.sleeping_[seconds] == 0) fake.sleeping_.erase(seconds);
        pthread_cond_broadcast(&fake.changed_);
      }
    } awake{*this, seconds};
    while (now_ < end) LinuxSystem::WaitConditionVariable(&changed_, &mutex_);
  }

  bool WaitConditionVariable(pthread_cond_t* condition, pthread_mutex_t* mutex,
                             const TimeSpec& deadline) override {
    CancellationPoint cancellation_point;
    struct Waiting {
      ManualClockSystem& fake;
      explicit Waiting(ManualClockSystem& f) : fake(f) { fake.CountTimedWait(+1); }
      ~Waiting() { fake.CountTimedWait(-1); }
    } waiting(*this);
    if (Now() >= deadline) return false;
    timespec real;
    clock_gettime(CLOCK_MONOTONIC, &real);
    LinuxSystem::WaitConditionVariable(condition, mutex,
                                       TimeSpec::FromNative(real) + TimeSpec{0, kPollNanoseconds});
    // A signal that meets the real time-out may be lost: every poll ends as
    // a (possibly spurious) wake-up, which callers check anyway.
    return Now() < deadline;
  }

#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer loses track of a thread that is cancelled inside one of
  // its blocking interceptors such as poll(2): the interceptor never
  // finishes, and the thread's later lock operations (its clean-up on the
  // way out) go unseen, so that correctly locked data shows as raced. Here
  // a poll waits in rounds of a few milliseconds with cancellation disabled
  // and takes a cancellation between them, outside poll(2). The wait is as
  // long as asked, and still a cancellation point.
  int Poll(pollfd* fds, nfds_t count, int timeout_milliseconds) override {
    constexpr int kRoundMilliseconds = 5;
    int left = timeout_milliseconds;
    for (;;) {
      pthread_testcancel();
      const int round = left < 0 || left > kRoundMilliseconds ? kRoundMilliseconds : left;
      const bool cancel_enabled = LinuxSystem::SetCancelState(false);
      int ready = 0;
      try {
        ready = LinuxSystem::Poll(fds, count, round);
      } catch (...) {
        LinuxSystem::SetCancelState(cancel_enabled);
        throw;
      }
      LinuxSystem::SetCancelState(cancel_enabled);
      if (ready != 0 || (left >= 0 && (left -= round) <= 0)) return ready;
    }
  }
#endif

  void KillProcess(pid_t pid, int signal) override {
    Locked locked(*this);
    if (failing_kills_ > 0) {
      --failing_kills_;
      throw std::system_error(EPERM, std::system_category(), "kill(2)");
    }
    kills_.emplace_back(pid, signal);
    pthread_cond_broadcast(&changed_);
  }

  // The init and the service manager are the test's: by default process 1 is
  // not systemd and NOTIFY_SOCKET is unset. An exit is recorded, not done.
  bool IsInitSystemd() override {
    Locked locked(*this);
    return init_systemd_;
  }
  std::optional<std::string> GetEnvironment(const char* name) override {
    Locked locked(*this);
    if (std::string(name) == "NOTIFY_SOCKET") return notify_socket_;
    return LinuxSystem::GetEnvironment(name);
  }
  void ExitProcess(int status) override {
    Locked locked(*this);
    exits_.push_back(status);
    pthread_cond_broadcast(&changed_);
  }

  void Request(int fd, IoControl& request) override {
    auto* modem = dynamic_cast<ModemControlRequest*>(&request);
    if (modem == nullptr) return LinuxSystem::Request(fd, request);
    Locked locked(*this);
    modem->PerformOn(modem_lines_);
    if (modem->operation() == ModemControlRequest::Operation::kGet) return;
    modem_history_.push_back(modem_lines_);
    pthread_cond_broadcast(&changed_);
  }

  // --- The test's side -----------------------------------------------------
  TimeSpec Now() {
    Locked locked(*this);
    return now_;
  }
  void Advance(int64_t seconds) {
    Locked locked(*this);
    now_ = now_ + TimeSpec{seconds, 0};
    pthread_cond_broadcast(&changed_);
  }
  // Waits (for real, at most `wait_milliseconds`) until some thread sleeps
  // for `seconds`; false on time-out.
  bool WaitForSleep(int64_t seconds, int wait_milliseconds = 5000) {
    return WaitUntil(wait_milliseconds, [&] { return sleeping_.count(seconds) != 0; });
  }
  // Waits until `count` threads wait on a condition variable with a
  // deadline.
  bool WaitForTimedWaits(int count, int wait_milliseconds = 5000) {
    return WaitUntil(wait_milliseconds, [&] { return timed_waits_ == count; });
  }
  // Waits until `count` process signals have been recorded.
  bool WaitForKills(size_t count, int wait_milliseconds = 5000) {
    return WaitUntil(wait_milliseconds, [&] { return kills_.size() >= count; });
  }
  // Waits until the modem lines are `bits`.
  bool WaitForModemLines(int bits, int wait_milliseconds = 5000) {
    return WaitUntil(wait_milliseconds, [&] { return modem_lines_ == bits; });
  }
  // The relative length of every sleep begun so far, in seconds.
  std::vector<int64_t> sleeps() {
    Locked locked(*this);
    return sleeps_;
  }
  std::vector<std::pair<pid_t, int>> kills() {
    Locked locked(*this);
    return kills_;
  }
  int modem_lines() {
    Locked locked(*this);
    return modem_lines_;
  }
  // Every value the modem lines were set to, in order.
  std::vector<int> modem_history() {
    Locked locked(*this);
    return modem_history_;
  }
  // The parent device's side of the modem lines: sets or clears CTS.
  void SetClearToSend(bool set) {
    Locked locked(*this);
    modem_lines_ = set ? modem_lines_ | TIOCM_CTS : modem_lines_ & ~TIOCM_CTS;
    pthread_cond_broadcast(&changed_);
  }
  void SetInit(bool systemd, std::optional<std::string> notify_socket) {
    Locked locked(*this);
    init_systemd_ = systemd;
    notify_socket_ = std::move(notify_socket);
  }
  // Waits until `count` exits have been recorded.
  bool WaitForExits(size_t count, int wait_milliseconds = 5000) {
    return WaitUntil(wait_milliseconds, [&] { return exits_.size() >= count; });
  }
  std::vector<int> exits() {
    Locked locked(*this);
    return exits_;
  }
  void FailNextKills(int count) {
    Locked locked(*this);
    failing_kills_ = count;
  }

 private:
  static constexpr int64_t kPollNanoseconds = 2000000;

  class Locked {
   public:
    explicit Locked(ManualClockSystem& fake) : fake_(fake) { pthread_mutex_lock(&fake_.mutex_); }
    ~Locked() { pthread_mutex_unlock(&fake_.mutex_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    ManualClockSystem& fake_;
  };

  void CountTimedWait(int change) {
    Locked locked(*this);
    timed_waits_ += change;
    pthread_cond_broadcast(&changed_);
  }

  template <typename Ready>
  bool WaitUntil(int wait_milliseconds, Ready&& ready) {
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += wait_milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(wait_milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    Locked locked(*this);
    while (!ready()) {
      if (pthread_cond_timedwait(&changed_, &mutex_, &deadline) == ETIMEDOUT) return ready();
    }
    return true;
  }

  pthread_mutex_t mutex_;   // guards every member below
  pthread_cond_t changed_;  // broadcast on every change
  TimeSpec now_{kStart, 0};
  std::map<int64_t, int> sleeping_;  // sleep length -> threads sleeping that long
  std::vector<int64_t> sleeps_;
  int timed_waits_ = 0;
  std::vector<std::pair<pid_t, int>> kills_;
  int failing_kills_ = 0;
  bool init_systemd_ = false;
  std::optional<std::string> notify_socket_;
  std::vector<int> exits_;
  int modem_lines_ = 0;
  std::vector<int> modem_history_;
};

}  // namespace tessaro_sensor_agent
