// A library that the storage fault tests preload into the database service:
// writes or syncs of the files whose path contains $TESSARO_IO_FAULT_PATH
// fail with EIO while the file named by $TESSARO_IO_FAULT_CONTROL starts
// with "write" or "sync". The test changes that file while the service runs,
// so that a fault starts and ends between two calls. Every other call goes
// to the C library unchanged.

// pwrite and pwrite64 are defined side by side below: with 64-bit offsets
// in a 32-bit build, the C library's headers make pwrite a second name of
// pwrite64.
#undef _FILE_OFFSET_BITS

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

enum class Fault { kNone, kWrite, kSync };

Fault CurrentFault() {
  const char* control = getenv("TESSARO_IO_FAULT_CONTROL");
  if (control == nullptr) return Fault::kNone;
  const int fd = open(control, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fault::kNone;
  char text[8] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got >= 5 && strncmp(text, "write", 5) == 0) return Fault::kWrite;
  if (got >= 4 && strncmp(text, "sync", 4) == 0) return Fault::kSync;
  return Fault::kNone;
}

// True when `fd` is one of the files under test.
bool Targeted(int fd) {
  const char* part = getenv("TESSARO_IO_FAULT_PATH");
  if (part == nullptr || *part == '\0') return false;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 0) return false;
  path[length] = '\0';
  return strstr(path, part) != nullptr;
}

bool Fails(int fd, Fault fault) {
  if (!Targeted(fd) || CurrentFault() != fault) return false;
  errno = EIO;
  return true;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  return Fails(fd, Fault::kWrite) ? -1 : next(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  return Fails(fd, Fault::kWrite) ? -1 : next(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  return Fails(fd, Fault::kWrite) ? -1 : next(fd, data, size, offset);
}

int fsync(int fd) {
  static const auto next = Next<int (*)(int)>("fsync");
  return Fails(fd, Fault::kSync) ? -1 : next(fd);
}

int fdatasync(int fd) {
  static const auto next = Next<int (*)(int)>("fdatasync");
  return Fails(fd, Fault::kSync) ? -1 : next(fd);
}

}  // extern "C"
