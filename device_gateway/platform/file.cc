/*
 * Owns one descriptor in fd_, where -1 means closed, and passes the work on it to the System from
 * GetSystem(). The block helpers loop over the virtual Read and Write, and the line helpers build
 * on these, so an override in a derived class serves them too. Close reports failures by throwing,
 * while assignment and destruction use CloseForcely instead. The caller keeps the read-ahead
 * buffer of ReadLine and must pass the same one for consecutive lines, or bytes already read are
 * lost.
 */
#include "device_gateway/platform/file.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "device_gateway/platform/argument_guard.h"
#include "device_gateway/platform/error.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"

namespace tessaro_sensor_agent {
namespace {

// Keeps a copy of a closed file closed instead of asking the System to duplicate -1.
int DuplicateIfOpen(int fd) { return fd < 0 ? -1 : GetSystem().Duplicate(fd); }

}  // namespace

File::File(const File& other) : fd_(DuplicateIfOpen(other.fd_)) {}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(const File& other) {
  if (this == &other) return *this;
  // Duplicate before closing: if this throws, the file still holds its old descriptor.
  int copy = DuplicateIfOpen(other.fd_);
  GetSystem().CloseForcely(fd_);
  fd_ = copy;
  return *this;
}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the descriptor and then store its number again.
  if (this == &other) return *this;
  GetSystem().CloseForcely(fd_);
  fd_ = std::exchange(other.fd_, -1);
  return *this;
}

// Runs for closed and moved-from files too, passing -1. Close can throw, which must not happen in
// a destructor.
File::~File() { GetSystem().CloseForcely(fd_); }

bool File::IsOpened() const { return fd_ >= 0; }

void File::Open(int dir, const char* path, const OpenMode& mode) {
  Close();
  // Close has already set fd_ to -1, so a throw here leaves the file closed.
  fd_ = GetSystem().Open(dir, path, mode);
}

void File::Open(const char* path, const OpenMode& mode) { Open(AT_FDCWD, path, mode); }

void File::Open(const char* path, const OpenFlag& flag, const FilePermission& permission) {
  Open(path, OpenMode(flag, permission));
}

void File::Close() {
  // Forget the number first, so that the destructor does not close it again when Close throws.
  int fd = std::exchange(fd_, -1);
  try {
    GetSystem().Close(fd);
  } catch (...) {
    GetSystem().CloseForcely(fd);
    throw;
  }
}

void File::Attach(int fd) {
  // Checked before Close, so a negative number throws while the current descriptor is still held.
  // If Close throws, the new descriptor is not taken over and stays with the caller.
  TestFileDescriptor(fd);
  Close();
  fd_ = fd;
}

int File::Detach() { return std::exchange(fd_, -1); }

IoResult File::Read(void* buffer, size_t size) {
  if (!IsOpened()) ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "closed");
  return GetSystem().Read(fd_, buffer, size);
}

IoResult File::Write(const void* data, size_t size) {
  if (!IsOpened()) ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "closed");
  return GetSystem().Write(fd_, data, size);
}

void File::Sync(bool data_only) {
  if (!IsOpened()) ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "closed");
  GetSystem().Sync(fd_, data_only);
}

void File::Request(IoControl& request) {
  if (!IsOpened()) ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "closed");
  GetSystem().Request(fd_, request);
}

int64_t File::Seek(int64_t offset, Whence whence) {
  if (!IsOpened()) ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "closed");
  return GetSystem().Seek(fd_, offset, whence);
}

FileStat File::GetStat() {
  if (!IsOpened()) ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "closed");
  return GetSystem().GetFileStat(fd_);
}

void File::ReadBlock(void* buffer, size_t size) {
  char* bytes = static_cast<char*>(TestBuffer(buffer));
  // Catches a range that wraps past the end of the address space: with 64-bit pointers,
  // 0xfffffffffffff000 + 0x2000 gives 0x1000, which is below the start.
  if (reinterpret_cast<uintptr_t>(bytes) + size < reinterpret_cast<uintptr_t>(bytes)) {
    ThrowException<std::length_error>(__PRETTY_FUNCTION__, "wrong block size");
  }
  size_t done = 0;
  // One read may return fewer bytes than asked. For size 10, counts of 4 and 6 fill the block,
  // while 4 and then 0 leave done at 4 and throw below. A size of 0 never calls Read.
  while (done < size) {
    IoResult result = Read(bytes + done, size - done);
    if (result.failed()) throw result.error();
    if (result.count() == 0) break;
    done += result.count();
  }
  if (done != 0 && done < size) {
    ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "incomplete block");
  }
}

void File::WriteBlock(const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(TestData(data));
  if (reinterpret_cast<uintptr_t>(bytes) + size < reinterpret_cast<uintptr_t>(bytes)) {
    ThrowException<std::length_error>(__PRETTY_FUNCTION__, "wrong block size");
  }
  size_t done = 0;
  while (done < size) {
    IoResult result = Write(bytes + done, size - done);
    if (result.failed()) throw result.error();
    // A zero count makes no progress, so going on could loop forever.
    if (result.count() == 0) break;
    done += result.count();
  }
  if (done != 0 && done < size) {
    ThrowException<std::logic_error>(__PRETTY_FUNCTION__, "incomplete block");
  }
}

void File::ReadLine(char delimiter, bool& found, TrivialTypeBuffer<char>& buffer,
                    std::string& line) {
  found = false;
  for (;;) {
    // Use up the bytes left by an earlier call before reading more. With "ab\ncd" and '\n', "ab"
    // is appended, 3 bytes are consumed, and "cd" waits for the next call.
    if (!buffer.empty()) {
      const char* begin = buffer.data();
      const char* end = begin + buffer.size();
      const char* at = std::find(begin, end, delimiter);
      if (at != end) {
        line.append(begin, at);
        buffer.Consume(static_cast<size_t>(at - begin) + 1);
        found = true;
        return;
      }
      line.append(begin, end);
      buffer.Clear();
    }
    // The buffer is empty at this point, so filling it from the start overwrites no unread bytes.
    IoResult result = Read(buffer.data(), buffer.capacity());
    if (result.failed()) throw result.error();
    if (result.count() == 0) return;
    buffer.set_size(result.count());
  }
}

void File::WriteLine(const std::string& line, char delimiter) {
  // One write for the line and its delimiter: a sysfs attribute takes every
  // write(2) as a whole value (a lone "\n" fails with EINVAL), and a peer on
  // a serial line gets the line in one piece.
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back(delimiter);
  WriteBlock(text.data(), text.size());
}

FileStat File::GetStat(const char* path, bool no_follow) {
  return GetSystem().GetFileStat(path, no_follow);
}

bool File::CanAccess(const char* path, const AccessMode& mode, const AccessFlag& flag) {
  return GetSystem().Access(path, mode, flag);
}

}  // namespace tessaro_sensor_agent
