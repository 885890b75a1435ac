// A file descriptor owned by an object, with block and line helpers. Copying
// duplicates the descriptor, moving transfers it; the destructor closes it
// and never throws. One thread uses a File at a time.
#pragma once

#include <cstddef>
#include <string>

#include "device_gateway/platform/file_flags.h"
#include "device_gateway/platform/io_control.h"
#include "device_gateway/platform/io_result.h"
#include "device_gateway/platform/trivial_type_buffer.h"

namespace tessaro_sensor_agent {

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(const File& other);
  File(File&& other) noexcept;
  File& operator=(const File& other);
  File& operator=(File&& other) noexcept;
  virtual ~File();

  virtual bool IsOpened() const;
  // Closes an open descriptor first (closing forcibly if that throws).
  virtual void Open(int dir, const char* path, const OpenMode& mode);
  virtual void Open(const char* path, const OpenMode& mode);
  virtual void Close();
  virtual void Attach(int fd);
  // Returns the descriptor and forgets it.
  virtual int Detach();
  // On a closed file these throw std::logic_error "...: closed".
  virtual IoResult Read(void* buffer, size_t size);
  virtual IoResult Write(const void* data, size_t size);
  virtual void Sync(bool data_only);
  virtual void Request(IoControl& request);
  virtual int64_t Seek(int64_t offset, Whence whence);
  virtual FileStat GetStat();

  void Open(const char* path, const OpenFlag& flag, const FilePermission& permission);

  // Transfer exactly `size` bytes: an error throws its std::system_error; an
  // end of file after some bytes throws std::logic_error "...: incomplete
  // block"; an end of file before any byte returns normally.
  void ReadBlock(void* buffer, size_t size);
  void WriteBlock(const void* data, size_t size);

  // Appends to `line` up to the next `delimiter`, reading ahead into
  // `buffer` (kept between calls). `found` is false when the end of file
  // came first; `line` then holds the partial line.
  void ReadLine(char delimiter, bool& found, TrivialTypeBuffer<char>& buffer, std::string& line);
  // Writes the line and its delimiter with one WriteBlock.
  void WriteLine(const std::string& line, char delimiter = '\n');

  static FileStat GetStat(const char* path, bool no_follow);
  static bool CanAccess(const char* path, const AccessMode& mode, const AccessFlag& flag);

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace tessaro_sensor_agent
