/*
 * Accepts connections on a Unix socket in a thread of its own and passes each descriptor to a gRPC
 * server. Start makes an eventfd, binds and listens, then forks the thread, which sleeps in poll
 * on both descriptors. Stop writes to the eventfd, joins the thread and only then closes the
 * descriptors and removes the socket file. A Start that fails halfway cleans up through the same
 * Stop, which skips whatever was not set up.
 */
#include "device_gateway/sinks/unix_socket_acceptor.h"

#include <grpcpp/server_posix.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "device_gateway/platform/log.h"
#include "device_gateway/platform/pthread.h"
#include "device_gateway/sinks/peer_credentials.h"

namespace tessaro_sensor_agent {

class UnixSocketAcceptor::AcceptThread : public BasicPthread {
 public:
  AcceptThread(int listen_fd, int wake_fd, grpc::Server& server)
      : listen_fd_(listen_fd), wake_fd_(wake_fd), server_(server) {}

 protected:
  void DoExecute() override {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        WriteLog(LogLevel::kErr, "accept: poll failed: errno=%d", errno);
        return;
      }
      // The wake-up is tested first, so a steady stream of connections cannot delay the end of the
      // thread.
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) AcceptAll();
    }
  }

 private:
  // Empties the backlog in one go: the listening socket is non-blocking, so accept4 ends the loop
  // with EAGAIN once nobody is waiting.
  void AcceptAll() {
    for (;;) {
      const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        PublishAcceptedSocket();
        grpc::AddInsecureChannelFromFd(&server_, fd);  // the server owns it now
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // EMFILE and the like: the connection waits in the backlog; the next
      // wake-up retries instead of spinning on it.
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        WriteLog(LogLevel::kErr, "accept failed: errno=%d", errno);
        // poll reports the waiting connection again at once, so this pause limits the retries to
        // about ten a second.
        usleep(100000);
      }
      return;
    }
  }

  const int listen_fd_;
  const int wake_fd_;
  grpc::Server& server_;
};

UnixSocketAcceptor::UnixSocketAcceptor(std::string path) : path_(std::move(path)) {}

UnixSocketAcceptor::~UnixSocketAcceptor() { Stop(); }

bool UnixSocketAcceptor::Listen() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // `>=` keeps a byte for the terminator, which the memcpy below copies too.
  if (path_.size() >= sizeof address.sun_path) {
    WriteLog(LogLevel::kErr, "'%s': socket path too long", path_.c_str());
    return false;
  }
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    WriteLog(LogLevel::kErr, "'%s': socket failed: errno=%d", path_.c_str(), errno);
    return false;
  }
  // A socket left by an earlier run; anything else at the path stays and
  // makes bind fail.
  struct stat status {};
  // lstat does not follow links, so a symbolic link to a socket is not taken for one and stays.
  if (lstat(path_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) unlink(path_.c_str());
  // The mode is set before listen, so nobody connects while it is wider.
  if (bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    WriteLog(LogLevel::kErr, "'%s': cannot bind: errno=%d", path_.c_str(), errno);
    return false;
  }
  // Set as soon as the file exists, so that Stop removes it even if chmod or listen fails.
  bound_ = true;
  if (chmod(path_.c_str(), 0660) != 0 || listen(listen_fd_, SOMAXCONN) != 0) {
    WriteLog(LogLevel::kErr, "'%s': cannot listen: errno=%d", path_.c_str(), errno);
    return false;
  }
  return true;
}

bool UnixSocketAcceptor::Start(grpc::Server& server) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd_ < 0 || !Listen()) {
    Stop();
    return false;
  }
  thread_ = std::make_unique<AcceptThread>(listen_fd_, wake_fd_, server);
  thread_->set_name("accept-th");
  thread_->Fork();
  return true;
}

void UnixSocketAcceptor::Stop() {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  if (thread_) {
    const uint64_t one = 1;
    // The thread never reads the eventfd, so it stays readable and the wake-up is not lost if the
    // thread is busy in AcceptAll.
    if (write(wake_fd_, &one, sizeof one) < 0) {
      WriteLog(LogLevel::kErr, "accept: wake-up failed: errno=%d", errno);
    }
    // Joined before the descriptors are closed; otherwise the thread could poll a number that has
    // been reused.
    thread_->Join();
    thread_.reset();
  }
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    listen_fd_ = -1;
  }
  // Cleared after the removal, so a second Stop cannot delete a file that someone else has since
  // put at the path.
  if (bound_) {
    unlink(path_.c_str());
    bound_ = false;
  }
  if (wake_fd_ >= 0) {
    close(wake_fd_);
    wake_fd_ = -1;
  }
}

}  // namespace tessaro_sensor_agent
