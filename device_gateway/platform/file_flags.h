// The flag sets and small records used to open, check, seek and lock files:
// OpenFlag, FilePermission, OpenMode, AccessMode, AccessFlag, Whence,
// FileRecord, FileType and FileStat. Values only; any thread may use them.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>

#include "device_gateway/platform/flag_set.h"

namespace tessaro_sensor_agent {

// Flags of open(2). Read and Write together give O_RDWR, Write alone
// O_WRONLY, Read alone or neither O_RDONLY.
class OpenFlag : public FlagSet<OpenFlag, 17> {
 public:
  enum Member : unsigned {
    Read,
    Write,
    Append,
    Async,
    CloseOnExec,
    Create,
    Directory,
    DataSync,
    Exclusive,
    NoAccessTime,
    NoControllingTerminal,
    NonBlock,
    Path,
    Sync,
    TemporaryFile,
    Truncate,
    NoFollow,  // O_NOFOLLOW: a symbolic link as the last component fails (ELOOP)
  };
  OpenFlag() = default;
  OpenFlag(Member member) : FlagSet(member) {}  // NOLINT: a member is a set
  bool Includes(Member member) const { return Test(member); }
  int ToNative() const;
};

OpenFlag operator|(OpenFlag a, const OpenFlag& b);
inline OpenFlag operator|(OpenFlag::Member a, OpenFlag::Member b) { return OpenFlag(a) | b; }

// Permission bits of a file (mode 0400 ... 01000).
class FilePermission : public FlagSet<FilePermission, 12> {
 public:
  enum Member : unsigned {
    OwnerRead,
    OwnerWrite,
    OwnerExecute,
    GroupRead,
    GroupWrite,
    GroupExecute,
    OthersRead,
    OthersWrite,
    OthersExecute,
    SetUserId,
    SetGroupId,
    Sticky,
  };
  FilePermission() = default;
  FilePermission(Member member) : FlagSet(member) {}  // NOLINT: a member is a set
  bool Includes(Member member) const { return Test(member); }
  mode_t ToNative() const;
  static FilePermission FromNative(mode_t mode);
};

FilePermission operator|(FilePermission a, const FilePermission& b);
inline FilePermission operator|(FilePermission::Member a, FilePermission::Member b) {
  return FilePermission(a) | b;
}

// How to open a file, and the permission of a file it creates.
struct OpenMode {
  OpenMode() = default;
  OpenMode(OpenFlag open_flag, FilePermission file_permission = FilePermission())
      : flag(open_flag), permission(file_permission) {}
  OpenFlag flag;
  FilePermission permission;
};

// What access(2) checks: read 4, write 2, execute 1.
class AccessMode : public FlagSet<AccessMode, 3> {
 public:
  enum Member : unsigned { Read, Write, Execute };
  AccessMode() = default;
  AccessMode(Member member) : FlagSet(member) {}  // NOLINT: a member is a set
  bool Includes(Member member) const { return Test(member); }
};

inline AccessMode operator|(AccessMode a, const AccessMode& b) { return a |= b; }
inline AccessMode operator|(AccessMode::Member a, AccessMode::Member b) {
  return AccessMode(a) | b;
}

// The access bits (R_OK | W_OK | X_OK) of `mode`.
int AccessModeToInt(const AccessMode& mode);

// Flags of faccessat(2).
struct AccessFlag {
  bool effective_ids = false;  // AT_EACCESS
  bool no_follow = false;      // AT_SYMLINK_NOFOLLOW
  int ToNative() const;
};

// The seek origins, equal to the native ones.
enum class Whence : int {
  kStart = SEEK_SET,
  kCurrent = SEEK_CUR,
  kEnd = SEEK_END,
  kData = SEEK_DATA,
  kHole = SEEK_HOLE,
};

// A byte range for record locks.
struct FileRecord {
  Whence origin = Whence::kStart;
  int64_t start = 0;
  int64_t length = 0;  // 0: up to the end of the file, however long
};

enum class FileType {
  kRegular,
  kDirectory,
  kCharacterDevice,
  kBlockDevice,
  kFifo,
  kSymbolicLink,
  kSocket,
  kUnknown,
};

// The status of a file (fstat(2)).
struct FileStat {
  unsigned int major = 0;  // device holding the file
  unsigned int minor = 0;
  unsigned int device_major = 0;  // device the file represents
  unsigned int device_minor = 0;
  FileType type = FileType::kUnknown;
  FilePermission permission;
};

}  // namespace tessaro_sensor_agent
