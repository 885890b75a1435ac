/*
 * Keeps a map from sink name to uid and settles requests by comparing the caller's uid with the
 * stored one. Claim adds an entry, TestHolder just looks, and Release takes the entry out again,
 * which frees the name for another user.
 */
#include "device_gateway/sinks/sink_ownership.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace tessaro_sensor_agent {
namespace {

std::string HeldByAnother(const std::string& name, uid_t holder) {
  return "'" + name + "' is registered by another user (uid " + std::to_string(holder) + ")";
}

}  // namespace

SinkOwnership::SinkOwnership(std::string database_socket_path)
    : database_socket_path_(std::move(database_socket_path)) {}

uid_t SinkOwnership::DatabaseServiceUser() const {
  struct stat status {};
  // lstat does not follow a symbolic link, so a link or a plain file at this path falls through to
  // the agent's own user.
  if (lstat(database_socket_path_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
    return status.st_uid;
  }
  return geteuid();
}

bool SinkOwnership::Claim(const std::string& name, uid_t uid) {
  if (name == kDatabaseManagerName) {
    const uid_t database_user = DatabaseServiceUser();
    if (uid != database_user) {
      throw SinkOwnerError("'" + name + "' is reserved for the database service's user (uid " +
                           std::to_string(database_user) + "), not uid " + std::to_string(uid));
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // emplace leaves an existing entry as it is, so a repeated claim by the same uid returns false
  // and changes nothing.
  const auto [entry, inserted] = holders_.emplace(name, uid);
  if (!inserted && entry->second != uid) throw SinkOwnerError(HeldByAnother(name, entry->second));
  return inserted;
}

void SinkOwnership::TestHolder(const std::string& name, uid_t uid) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto entry = holders_.find(name);
  if (entry != holders_.end() && entry->second != uid) {
    throw SinkOwnerError(HeldByAnother(name, entry->second));
  }
}

void SinkOwnership::Release(const std::string& name, uid_t uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto entry = holders_.find(name);
  // An unknown name and another user's entry are left alone.
  if (entry != holders_.end() && entry->second == uid) holders_.erase(entry);
}

}  // namespace tessaro_sensor_agent
