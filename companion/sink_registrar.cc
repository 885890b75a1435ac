/*
 * A thread loops over three steps: make sure the socket directory is watched, compare the agent
 * socket's identity with the one last registered, and call RegisterSink when they differ. It then
 * sleeps in Wait until the directory changes, Stop writes the eventfd or the pause runs out.
 * Inotify events only shorten the pause; the decision always comes from a fresh stat. Stop and the
 * thread share stopping_, and call_ under call_mutex_, so that a call in progress can be
 * cancelled. Unregister runs on the caller's thread once the loop has ended.
 */
#include "companion/sink_registrar.h"

#include <grpcpp/grpcpp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "device_gateway/platform/log.h"
#include "sensor_data_source.grpc.pb.h"

namespace tessaro_sensor_agent {
namespace {

namespace pb = tessaro_sensor_grpc_service;

std::shared_ptr<grpc::Channel> NewChannel(const std::string& socket_path) {
  grpc::ChannelArguments arguments;
  // A channel of its own for every attempt, with no backoff carried over
  // from failed attempts in a shared subchannel: a restarted agent is
  // reached at the next attempt.
  arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  return grpc::CreateCustomChannel("unix:" + socket_path, grpc::InsecureChannelCredentials(),
                                   arguments);
}

}  // namespace

// An inode number can be reused by the next socket file, so the change time is compared as well. A
// change of mode or owner also moves that time and leads to one more registration.
bool SinkRegistrar::SocketIdentity::operator==(const SocketIdentity& other) const {
  return device == other.device && inode == other.inode && change_seconds == other.change_seconds &&
         change_nanoseconds == other.change_nanoseconds;
}

SinkRegistrar::SinkRegistrar(std::string service_directory)
    : SinkRegistrar(std::move(service_directory), kSinkName,
                    {pb::SENSOR_DATA_FEATURE_LOGGER_DATA, pb::SENSOR_DATA_FEATURE_CHILD_DETECTION,
                     pb::SENSOR_DATA_FEATURE_ADJUSTMENT}) {}

// agent_socket_ is built from directory_, which must therefore stay declared before it in the
// class. For the service directory "/run/x" the socket is "/run/x/sensor-data-source/__SERVICE__".
SinkRegistrar::SinkRegistrar(std::string service_directory, std::string name,
                             std::vector<pb::SensorDataFeature> features)
    : directory_(std::move(service_directory) + "/sensor-data-source"),
      agent_socket_(directory_ + "/__SERVICE__"),
      name_(std::move(name)),
      features_(std::move(features)) {}

SinkRegistrar::~SinkRegistrar() { Stop(); }

void SinkRegistrar::Start() {
  // The eventfd is required, since Stop could not end a running pause without it; both descriptors
  // must exist before the thread starts to poll them.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd(2)");
  inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ < 0) {
    // Without it the registrar still looks every retry interval.
    WriteLog(LogLevel::kWarning, "inotify_init1(2) failed: errno=%d", errno);
  }
  thread_ = std::thread([this] { Run(); });
}

void SinkRegistrar::Stop() {
  // Set before call_mutex_ is taken: either Register sees the flag under the lock and makes no
  // call, or it has already published call_ and the call is cancelled here.
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lock(call_mutex_);
    if (call_ != nullptr) call_->TryCancel();
  }
  if (wake_fd_ >= 0) {
    const std::uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
      WriteLog(LogLevel::kErr, "write(2) to eventfd failed: errno=%d", errno);
    }
  }
  // The thread polls both descriptors, so they are closed only after the join. Resetting them to
  // -1 lets the destructor call Stop again after an explicit Stop.
  if (thread_.joinable()) thread_.join();
  if (inotify_fd_ >= 0) close(inotify_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  inotify_fd_ = wake_fd_ = -1;
}

void SinkRegistrar::Run() {
  WriteLog(LogLevel::kDebug, "sensor data sink registrar: Start");
  std::chrono::milliseconds retry = kFirstRetry;
  while (!stopping_) {
    // Applies when registered, when there is no socket and after an exception; only a failed
    // registration shortens it.
    std::chrono::milliseconds pause = kRetryInterval;
    try {
      // Watching before the stat closes a gap: a socket created just after the stat leaves an
      // event queued, and Wait returns at once.
      WatchDirectory();
      const std::optional<SocketIdentity> current = StatAgentSocket();
      if (!current) {
        if (registered_)
          WriteLog(LogLevel::kNotice, "agent's socket is gone: '%s'", agent_socket_.c_str());
        // Forgetting the identity makes the next socket to appear count as new, and it starts
        // again with the short pause.
        registered_.reset();
        retry = kFirstRetry;
      } else if (!(registered_ && *registered_ == *current)) {
        if (Register()) {
          // Keeps the identity read before the call. If the socket was replaced meanwhile, the
          // next stat differs and the sink registers again.
          registered_ = current;
          retry = kFirstRetry;
        } else {
          // Failures in a row pause 100, 200, 400, 800, 1600 and then 3000 ms, as the doubled 3200
          // is capped at kRetryInterval.
          pause = retry;
          retry = std::min(retry * 2, kRetryInterval);
        }
      }
    } catch (const std::exception& e) {
      WriteLog(LogLevel::kErr, e, "void tessaro_sensor_agent::SinkRegistrar::Run()");
    }
    // Reached even when the pass threw, then reporting false unless registered. Clearing the
    // function keeps later passes from calling it again.
    if (first_look_) {
      first_look_(registered_.has_value());
      first_look_ = nullptr;
    }
    Wait(pause);
  }
  WriteLog(LogLevel::kInfo, "sensor data sink registrar: stopped");
}

void SinkRegistrar::WatchDirectory() {
  // A failed inotify_add_watch leaves watch_ at -1, so the next pass tries again.
  if (inotify_fd_ < 0 || watch_ >= 0) return;
  // The agent creates the directory; until then the retry interval rules.
  watch_ = inotify_add_watch(
      inotify_fd_, directory_.c_str(),
      IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
}

std::optional<SinkRegistrar::SocketIdentity> SinkRegistrar::StatAgentSocket() const {
  struct stat status;
  if (stat(agent_socket_.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  return SocketIdentity{status.st_dev, status.st_ino, status.st_ctim.tv_sec,
                        status.st_ctim.tv_nsec};
}

bool SinkRegistrar::Register() {
  auto stub = pb::SensorDataSource::NewStub(NewChannel(agent_socket_));
  pb::SensorDataSinkMessage request;
  request.set_name(name_);
  for (pb::SensorDataFeature feature : features_) request.add_features(feature);
  pb::ResultMessage reply;
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
  {
    std::lock_guard<std::mutex> lock(call_mutex_);
    // Checked under the same lock that publishes call_, so Stop cannot slip between the check and
    // the assignment.
    if (stopping_) return false;
    call_ = &context;
  }
  const grpc::Status status = stub->RegisterSink(&context, request, &reply);
  {
    // The context lives on this stack frame; call_ must be cleared before it is destroyed, or Stop
    // would cancel through a dangling pointer.
    std::lock_guard<std::mutex> lock(call_mutex_);
    call_ = nullptr;
  }
  if (!status.ok()) {
    // UNAVAILABLE is expected while the agent's server is not yet accepting calls, so it is logged
    // at debug level only.
    WriteLog(status.error_code() == grpc::StatusCode::UNAVAILABLE ? LogLevel::kDebug
                                                                  : LogLevel::kWarning,
             "RegisterSink('%s') failed: '%d':'%s'", name_.c_str(),
             static_cast<int>(status.error_code()), status.error_message().c_str());
    return false;
  }
  if (!reply.ok()) {
    WriteLog(LogLevel::kWarning, "RegisterSink('%s') refused: '%d':'%s'", name_.c_str(),
             static_cast<int>(reply.status_code()), reply.reason().c_str());
    return false;
  }
  WriteLog(LogLevel::kNotice, "registered as sensor data sink '%s'", name_.c_str());
  return true;
}

bool SinkRegistrar::Unregister() {
  // With no socket there is no agent to tell, and no call is made.
  if (!StatAgentSocket()) return false;
  auto stub = pb::SensorDataSource::NewStub(NewChannel(agent_socket_));
  pb::ApplicationMessage request;
  request.set_name(name_);
  pb::ResultMessage reply;
  grpc::ClientContext context;
  // This context is not published in call_, so Stop cannot cancel it; the deadline bounds the
  // wait.
  context.set_deadline(std::chrono::system_clock::now() + kCallDeadline);
  const grpc::Status status = stub->Unregister(&context, request, &reply);
  if (!status.ok() || !reply.ok()) {
    WriteLog(
        LogLevel::kWarning, "Unregister('%s') failed: '%d':'%s'", name_.c_str(),
        status.ok() ? static_cast<int>(reply.status_code()) : static_cast<int>(status.error_code()),
        (status.ok() ? reply.reason() : status.error_message()).c_str());
    return false;
  }
  WriteLog(LogLevel::kNotice, "unregistered sensor data sink '%s'", name_.c_str());
  return true;
}

void SinkRegistrar::Wait(std::chrono::milliseconds timeout) {
  // The inotify entry comes second so that a count of 1 leaves it out when inotify is unavailable.
  // The eventfd is never read, so once Stop has written it every later poll returns at once.
  struct pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
  const int count = inotify_fd_ >= 0 ? 2 : 1;
  if (poll(fds, static_cast<nfds_t>(count), static_cast<int>(timeout.count())) < 0 &&
      errno != EINTR) {
    WriteLog(LogLevel::kErr, "poll(2) failed: errno=%d", errno);
  }
  if (count == 2 && (fds[1].revents & POLLIN) != 0) {
    alignas(struct inotify_event) char buffer[4096];
    ssize_t n;
    // Reads until the non-blocking descriptor has nothing left, as leftover events would end the
    // next pause early. Records vary in length: each is the fixed header plus `len` bytes of name.
    while ((n = read(inotify_fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(p);
        // The watched directory went away; watch the next one.
        if ((event->mask & IN_IGNORED) != 0) watch_ = -1;
        p += sizeof(struct inotify_event) + event->len;
      }
    }
  }
}

}  // namespace tessaro_sensor_agent
