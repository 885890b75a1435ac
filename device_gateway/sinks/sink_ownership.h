// Which user holds each registered sink name. A name belongs to the user
// whose process registered it: only that user may register it again
// (replacing the sink) or unregister it. The name "database-manager" may be
// registered only by the user that the database service runs as, the owner
// of its socket (the agent's own user while that socket is absent).
//
// Threads: gRPC's server threads, several at a time; one mutex guards the
// table.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "device_gateway/platform/no_copy.h"

namespace tessaro_sensor_agent {

// A registration or unregistration refused because of who asked.
class SinkOwnerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SinkOwnership : private NoCopy {
 public:
  static constexpr char kDatabaseManagerName[] = "database-manager";

  // `database_socket_path`: the database service's socket.
  explicit SinkOwnership(std::string database_socket_path);

  // Records `uid` as the holder of `name`. Throws SinkOwnerError when another
  // user holds it or the name is reserved for another user. True when the
  // name had no holder before (a failed registration then releases it).
  bool Claim(const std::string& name, uid_t uid);
  // Throws SinkOwnerError when another user holds `name`.
  void TestHolder(const std::string& name, uid_t uid) const;
  // Forgets the holder of `name` if it is `uid`.
  void Release(const std::string& name, uid_t uid);

 private:
  uid_t DatabaseServiceUser() const;

  const std::string database_socket_path_;
  mutable std::mutex mutex_;              // guards holders_
  std::map<std::string, uid_t> holders_;  // name -> uid of its registration
};

}  // namespace tessaro_sensor_agent
