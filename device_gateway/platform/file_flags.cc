/*
 * Translates the flag sets to native bits and permissions back again. Members serve as indexes
 * into tables of native values, so each table must keep the order of its enum. A member added to
 * an enum needs its table entry and perhaps a new loop bound.
 */
#include "device_gateway/platform/file_flags.h"

#include <unistd.h>

namespace tessaro_sensor_agent {

int OpenFlag::ToNative() const {
  static const int kNative[] = {0,           0,       O_APPEND,  O_ASYNC,   O_CLOEXEC, O_CREAT,
                                O_DIRECTORY, O_DSYNC, O_EXCL,    O_NOATIME, O_NOCTTY,  O_NONBLOCK,
                                O_PATH,      O_SYNC,  O_TMPFILE, O_TRUNC,   O_NOFOLLOW};
  int native = 0;
  // The access mode is a value, not a set of bits: O_RDWR is not O_RDONLY | O_WRONLY, so the pair
  // is tested first.
  if (Test(Read) && Test(Write)) {
    native = O_RDWR;
  } else if (Test(Write)) {
    native = O_WRONLY;
  } else {
    native = O_RDONLY;
  }
  // Starts after Read and Write, whose table slots are 0 because they are handled above.
  for (unsigned member = Append; member <= NoFollow; ++member) {
    if (Test(member)) native |= kNative[member];
  }
  return native;
}

OpenFlag operator|(OpenFlag a, const OpenFlag& b) { return a |= b; }

namespace {

const mode_t kPermissionBits[] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01, 04000, 02000, 01000};

}  // namespace

mode_t FilePermission::ToNative() const {
  mode_t mode = 0;
  for (unsigned member = OwnerRead; member <= Sticky; ++member) {
    if (Test(member)) mode |= kPermissionBits[member];
  }
  return mode;
}

// Bits without a member are dropped, such as the file type: 0100644 gives the set for 0644.
FilePermission FilePermission::FromNative(mode_t mode) {
  FilePermission permission;
  for (unsigned member = OwnerRead; member <= Sticky; ++member) {
    if ((mode & kPermissionBits[member]) != 0) permission.Set(member);
  }
  return permission;
}

FilePermission operator|(FilePermission a, const FilePermission& b) { return a |= b; }

int AccessModeToInt(const AccessMode& mode) {
  return (mode.Includes(AccessMode::Read) ? R_OK : 0) |
         (mode.Includes(AccessMode::Write) ? W_OK : 0) |
         (mode.Includes(AccessMode::Execute) ? X_OK : 0);
}

int AccessFlag::ToNative() const {
  return (effective_ids ? AT_EACCESS : 0) | (no_follow ? AT_SYMLINK_NOFOLLOW : 0);
}

}  // namespace tessaro_sensor_agent
