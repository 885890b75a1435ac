// LinuxSystem: files, descriptors, record locks and poll.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "device_gateway/platform/argument_guard.h"
#include "device_gateway/platform/cancellation_point.h"
#include "device_gateway/platform/error.h"
#include "device_gateway/platform/linux_system.h"
#include "device_gateway/platform/log.h"

namespace tessaro_sensor_agent {
namespace {

// Marks an interruption or throws std::system_error for the current errno.
[[noreturn]] void Fail(const char* text) {
  // errno is copied first because the calls below may overwrite it.
  int error_number = errno;
  TestInterruption(error_number);
  ThrowSystemError(error_number, text);
}

// Reads and writes hand at most this much to the kernel at once.
constexpr size_t kMaxTransfer = INT_MAX;

// The S_IS macros compare the file-type bits of the mode and ignore the permission bits. Octal
// mode 0100644, for example, is a regular file and 0040755 a directory.
FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDirectory;
  if (S_ISCHR(mode)) return FileType::kCharacterDevice;
  if (S_ISBLK(mode)) return FileType::kBlockDevice;
  if (S_ISFIFO(mode)) return FileType::kFifo;
  if (S_ISLNK(mode)) return FileType::kSymbolicLink;
  if (S_ISSOCK(mode)) return FileType::kSocket;
  return FileType::kUnknown;
}

// `major` and `minor` name the device that holds the file, while `device_major` and `device_minor`
// name the device that the file itself stands for and matter only for device nodes. For /dev/null
// the latter pair is 1 and 3.
FileStat ToFileStat(const struct stat& native) {
  FileStat stat;
  stat.major = major(native.st_dev);
  stat.minor = minor(native.st_dev);
  stat.device_major = major(native.st_rdev);
  stat.device_minor = minor(native.st_rdev);
  stat.type = TypeOf(native.st_mode);
  stat.permission = FilePermission::FromNative(native.st_mode);
  return stat;
}

// Describes the byte range for the fcntl lock calls. With the origin at the start of the file,
// start 100 and length 10 cover bytes 100 to 109. A length of 0 reaches to the end of the file,
// however far it grows. The origin is cast straight to l_whence, so its values must equal the
// SEEK_ constants.
struct flock64 ToLock(const FileRecord& record, short type) {
  struct flock64 lock = {};
  lock.l_type = type;
  lock.l_whence = static_cast<short>(record.origin);
  lock.l_start = static_cast<off64_t>(record.start);
  lock.l_len = static_cast<off64_t>(record.length);
  lock.l_pid = 0;  // required for open-file-description locks
  return lock;
}

}  // namespace

LinuxSystem::~LinuxSystem() = default;

FilePermission LinuxSystem::SetUmask(const FilePermission& mask) {
  CancellationPoint cancellation_point;
  Check();
  // umask() cannot fail, so there is no result to test.
  return FilePermission::FromNative(umask(mask.ToNative()));
}

// F_OK asks whether the path can be reached and found, not whether it can be read. Only EACCES
// gives false; a missing path (ENOENT) goes to Fail like other errors.
bool LinuxSystem::Access(int dir, const char* path, const AccessFlag& flag) {
  CancellationPoint cancellation_point;
  Check();
  if (faccessat(dir, TestPath(path), F_OK, flag.ToNative()) == 0) return true;
  if (errno == EACCES) return false;
  Fail("faccessat(2)");
}

// False means that the permissions deny the requested access (EACCES). Other failures, a missing
// file among them, go to Fail, so false does not stand for them.
bool LinuxSystem::Access(int dir, const char* path, const AccessMode& mode,
                         const AccessFlag& flag) {
  CancellationPoint cancellation_point;
  Check();
  if (faccessat(dir, TestPath(path), AccessModeToInt(mode), flag.ToNative()) == 0) return true;
  if (errno == EACCES) return false;
  Fail("faccessat(2)");
}

int LinuxSystem::Open(int dir, const char* path, const OpenMode& mode) {
  CancellationPoint cancellation_point;
  Check();
  // The permission counts only when the flags make the call create a file, and the umask then
  // removes bits from it: 0666 under a umask of 022 gives 0644.
  int fd = openat(dir, TestPath(path), mode.flag.ToNative(), mode.permission.ToNative());
  if (fd < 0) Fail("open(2)");
  return fd;
}

// A negative descriptor means nothing is open and is ignored. Linux releases the descriptor even
// when close() reports EINTR, so a failed close must not be repeated: the number may already
// belong to a file another thread has opened.
void LinuxSystem::Close(int fd) {
  if (fd < 0) return;
  CancellationPoint cancellation_point;
  Check();
  if (close(fd) != 0) Fail("close(2)");
}

void LinuxSystem::CloseForcely(int fd) noexcept {
  if (fd < 0) return;
  // A socket must not hold the close back while it drains unsent data.
  struct linger off = {0, 0};
  // EBADF and ENOTSOCK stay out of the log, since ordinary files come through here as well.
  if (setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0) {
    int error_number = errno;
    if (error_number == EINTR) {
      // This method is noexcept, so an interruption is recorded for the thread instead of being
      // raised here.
      MarkThreadInterrupted();
    } else if (error_number != EBADF && error_number != ENOTSOCK) {
      WriteLog(LogLevel::kErr, "failed to turn 'linger' off: errno=%d", error_number);
    }
  }
  // close() is a cancellation point, and a cancellation unwinding out of a noexcept function would
  // end the process. The former state is put back afterwards, so a caller that had cancellation
  // disabled keeps it so.
  bool was_enabled = SetCancelState(false);
  if (close(fd) != 0 && errno == EINTR) MarkThreadInterrupted();
  SetCancelState(was_enabled);
}

// The copy shares the file offset and the record locks of the original, because both refer to one
// open file description.
int LinuxSystem::Duplicate(int fd) {
  CancellationPoint cancellation_point;
  Check();
  int copy = dup(TestFileDescriptor(fd));
  if (copy < 0) Fail("dup(2)");
  return copy;
}

IoResult LinuxSystem::Read(int fd, void* buffer, size_t size) {
  CancellationPoint cancellation_point;
  Check();
  TestFileDescriptor(fd);
  TestBuffer(buffer);
  // The arguments are checked before this return, so a bad descriptor or buffer is noticed even
  // for an empty read.
  if (size == 0) return IoResult();
  // The cap makes a larger request a short read: asking for 3 GiB (3221225472 bytes) passes
  // 2147483647 to the kernel. Callers have to loop on the count they get back.
  ssize_t count = read(fd, buffer, size < kMaxTransfer ? size : kMaxTransfer);
  if (count >= 0) return IoResult(static_cast<size_t>(count));
  int error_number = errno;
  // An interruption is dealt with before the result is built; other errors, such as EAGAIN, go
  // back to the caller as data.
  TestInterruption(error_number);
  return IoResult(0, error_number, "read(2)");
}

IoResult LinuxSystem::Write(int fd, const void* data, size_t size) {
  CancellationPoint cancellation_point;
  Check();
  TestFileDescriptor(fd);
  TestData(data);
  if (size == 0) return IoResult();
  // Pipes and sockets can take fewer bytes than offered, and the cap shortens very large writes,
  // so the caller must send the rest itself.
  ssize_t count = write(fd, data, size < kMaxTransfer ? size : kMaxTransfer);
  if (count >= 0) return IoResult(static_cast<size_t>(count));
  int error_number = errno;
  TestInterruption(error_number);
  return IoResult(0, error_number, "write(2)");
}

void LinuxSystem::Sync(int fd, bool data_only) {
  CancellationPoint cancellation_point;
  Check();
  TestFileDescriptor(fd);
  // fdatasync leaves out metadata that is not needed to read the data back, such as the
  // modification time; fsync writes that too.
  if (data_only) {
    if (fdatasync(fd) != 0) Fail("fdatasync(2)");
  } else if (fsync(fd) != 0) {
    Fail("fsync(2)");
  }
}

void LinuxSystem::Request(int fd, IoControl& request) {
  CancellationPoint cancellation_point;
  Check();
  // The request object makes the call itself, so no result is tested here.
  request.Perform(TestFileDescriptor(fd));
}

int64_t LinuxSystem::Seek(int fd, int64_t offset, Whence whence) {
  CancellationPoint cancellation_point;
  Check();
  // The result is the new offset from the start of the file, whatever `whence` was. Moving by 0
  // from the current position therefore reads the position without changing it.
  off64_t position =
      lseek64(TestFileDescriptor(fd), static_cast<off64_t>(offset), static_cast<int>(whence));
  if (position < 0) Fail("lseek(2)");
  return static_cast<int64_t>(position);
}

// Waits until the range is free. The lock belongs to the open file description, so two threads
// that opened the file separately exclude each other, while duplicates of one descriptor share the
// lock. An exclusive lock needs a descriptor open for writing, a shared one a descriptor open for
// reading.
void LinuxSystem::SetAdvisoryLock(int fd, const FileRecord& record, bool exclusive) {
  CancellationPoint cancellation_point;
  Check();
  struct flock64 lock = ToLock(record, exclusive ? F_WRLCK : F_RDLCK);
  if (fcntl64(TestFileDescriptor(fd), F_OFD_SETLKW, &lock) != 0) {
    Fail("fcntl(2): advisory record locking: lock");
  }
}

bool LinuxSystem::TrySetAdvisoryLock(int fd, const FileRecord& record, bool exclusive) {
  CancellationPoint cancellation_point;
  Check();
  struct flock64 lock = ToLock(record, exclusive ? F_WRLCK : F_RDLCK);
  if (fcntl64(TestFileDescriptor(fd), F_OFD_SETLK, &lock) == 0) return true;
  // Either error number may report a conflicting lock; that is the expected outcome and not a
  // failure.
  if (errno == EAGAIN || errno == EACCES) return false;
  Fail("fcntl(2): advisory record locking: trylock");
}

// Has no CancellationPoint and no Check(), so nothing comes before the release that could leave
// the range locked.
void LinuxSystem::UnsetAdvisoryLock(int fd, const FileRecord& record) {
  struct flock64 lock = ToLock(record, F_UNLCK);
  if (fcntl64(TestFileDescriptor(fd), F_OFD_SETLK, &lock) != 0) {
    Fail("fcntl(2): advisory record locking: unlock");
  }
}

FileStat LinuxSystem::GetFileStat(int fd) {
  CancellationPoint cancellation_point;
  Check();
  struct stat native;
  if (fstat(TestFileDescriptor(fd), &native) != 0) Fail("fstat(2)");
  return ToFileStat(native);
}

// With AT_SYMLINK_NOFOLLOW in `flags` a symbolic link is described itself; otherwise its target
// is.
FileStat LinuxSystem::GetFileStat(int dir, const char* path, int flags) {
  CancellationPoint cancellation_point;
  Check();
  struct stat native;
  if (fstatat(dir, TestPath(path), &native, flags) != 0) Fail("fstatat(2)");
  return ToFileStat(native);
}

void LinuxSystem::Rename(int from_dir, const char* from, int to_dir, const char* to) {
  CancellationPoint cancellation_point;
  Check();
  // An existing target is replaced in one step, so other processes see either the old or the new
  // file. Both paths must lie on the same mounted file system, or the call fails with EXDEV.
  if (renameat(from_dir, TestPath(from), to_dir, TestPath(to)) != 0) Fail("renameat(2)");
}

void LinuxSystem::Unlink(int dir, const char* path, int flags) {
  CancellationPoint cancellation_point;
  Check();
  // A directory is removed only with AT_REMOVEDIR in `flags`, and only when it is empty.
  if (unlinkat(dir, TestPath(path), flags) != 0) Fail("unlinkat(2)");
}

void LinuxSystem::CreateDirectory(int dir, const char* path, const FilePermission& permission) {
  CancellationPoint cancellation_point;
  Check();
  // The umask takes bits out of the permission, and an existing path is an error (EEXIST).
  if (mkdirat(dir, TestPath(path), permission.ToNative()) != 0) Fail("mkdirat(2)");
}

void LinuxSystem::CreateLink(int from_dir, const char* from, int to_dir, const char* to,
                             int flags) {
  CancellationPoint cancellation_point;
  Check();
  // Only AT_EMPTY_PATH links the descriptor itself and needs no source path.
  if ((flags & AT_EMPTY_PATH) == 0) TestPath(from);
  // A null `from` is accepted with AT_EMPTY_PATH, so it is replaced by a real string before the
  // call.
  if (linkat(from_dir, from == nullptr ? "" : from, to_dir, TestPath(to), flags) != 0) {
    Fail("linkat(2)");
  }
}

void LinuxSystem::CreateSymbolicLink(const char* target, int dir, const char* path) {
  CancellationPoint cancellation_point;
  Check();
  // The target is stored as text and need not exist. `dir` applies only to the link's own path; a
  // relative target is resolved from the directory that holds the link.
  if (symlinkat(TestPath(target), dir, TestPath(path)) != 0) Fail("symlinkat(2)");
}

void LinuxSystem::Truncate(int fd, int64_t size) {
  CancellationPoint cancellation_point;
  Check();
  // Growing a file fills the new part with zero bytes; shrinking discards what lies beyond `size`.
  // The file offset does not move.
  if (ftruncate64(TestFileDescriptor(fd), static_cast<off64_t>(size)) != 0) Fail("ftruncate(2)");
}

int LinuxSystem::Poll(pollfd* fds, nfds_t count, int timeout_milliseconds) {
  CancellationPoint cancellation_point;
  Check();
  // With a count of 0 the array may be null, and the call just waits for the time-out. A negative
  // time-out waits without limit, and 0 returns at once.
  if (count > 0) TestArgument(fds);
  int ready = poll(fds, count, timeout_milliseconds);
  if (ready < 0) Fail("poll(2)");
  return ready;
}

}  // namespace tessaro_sensor_agent
