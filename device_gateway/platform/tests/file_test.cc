/*
 * Checks File, the file operations of System and the flag types against real files, directories
 * and a pipe. Most fixture tests create their input through MakeFile in the fixture's temporary
 * directory, then open it again through a separate File or pass its path to GetSystem(). Failures
 * are told apart by kind: misuse of a File gives std::logic_error, a failed system call gives
 * std::system_error with its errno, and a failed read comes back inside an IoResult. The FileFlags
 * tests at the end need no files and only compare conversions with the native constants.
 */
#include "device_gateway/platform/file.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "device_gateway/platform/exceptions.h"
#include "device_gateway/platform/runtime.h"
#include "device_gateway/platform/system.h"
#include "device_gateway/platform/tests/log_capture.h"
#include "device_gateway/platform/tests/temporary_directory.h"

namespace tessaro_sensor_agent {
namespace {

using ::testing::EndsWith;
using ::testing::IsEmpty;

class FileTest : public ::testing::Test {
 protected:
  // Creates or replaces a file in the test's directory and returns its path. Truncation means that
  // reusing a name leaves no old bytes behind. The mode grants the owner read and write but no
  // execute bit, which the access test depends on.
  std::string MakeFile(const std::string& name, const std::string& content) {
    std::string path = directory_.Join(name);
    File file;
    file.Open(path.c_str(), OpenFlag::Write | OpenFlag::Create | OpenFlag::Truncate,
              FilePermission::OwnerRead | FilePermission::OwnerWrite);
    file.WriteBlock(content.data(), content.size());
    return path;
  }

  TemporaryDirectory directory_;
};

TEST_F(FileTest, ReadLineReturnsEachLineAndKeepsTheRestBuffered) {
  std::string path = MakeFile("lines", "first line\nsecond");
  File file;
  file.Open(path.c_str(), OpenMode(OpenFlag::Read));
  char storage[512];
  TrivialTypeBuffer<char> buffer(storage);
  bool found = false;
  std::string line;

  file.ReadLine('\n', found, buffer, line);
  EXPECT_TRUE(found);
  EXPECT_EQ("first line", line);
  // All 17 bytes fit into the 512-byte storage, so the six bytes after the newline must stay in
  // the buffer for the next call. The same buffer therefore has to be passed to each ReadLine on a
  // file.
  EXPECT_EQ(std::string("second"), std::string(buffer.data(), buffer.size()));

  // Clearing the string makes the next check hold whether ReadLine appends to it or replaces it.
  line.clear();
  file.ReadLine('\n', found, buffer, line);
  // A last line without a newline is still delivered; found being false is the only sign that the
  // delimiter was missing.
  EXPECT_FALSE(found);
  EXPECT_EQ("second", line);
}

TEST_F(FileTest, ReadLineFindsLinesAcrossSmallReads) {
  std::string path = MakeFile("long", "0123456789abcdef\nxy\n");
  File file;
  file.Open(path.c_str(), OpenMode(OpenFlag::Read));
  // With four bytes of storage the 16-character line needs several refills, so ReadLine must
  // collect the pieces in the output string and still keep what follows the newline.
  char storage[4];
  TrivialTypeBuffer<char> buffer(storage);
  bool found = false;
  std::string first, second, third;
  file.ReadLine('\n', found, buffer, first);
  file.ReadLine('\n', found, buffer, second);
  EXPECT_TRUE(found);
  file.ReadLine('\n', found, buffer, third);
  // After the final newline no data is left, and found turns false. An empty line in the middle of
  // a file would differ only by found being true.
  EXPECT_FALSE(found);
  EXPECT_EQ("0123456789abcdef", first);
  EXPECT_EQ("xy", second);
  EXPECT_EQ("", third);
}

TEST_F(FileTest, ReadBlockRefusesAShortFileButAcceptsAnEmptyOne) {
  char block[10];
  File short_file;
  short_file.Open(MakeFile("short", "abcd").c_str(), OpenMode(OpenFlag::Read));
  try {
    // The file ends after 4 of the 10 bytes, which counts as a broken block and not as a short
    // result.
    short_file.ReadBlock(block, sizeof block);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_THAT(e.what(), EndsWith(": incomplete block"));
  }
  File empty_file;
  empty_file.Open(MakeFile("empty", "").c_str(), OpenMode(OpenFlag::Read));
  // End of file before the first byte is accepted, so a normal return does not prove that the
  // block was filled.
  EXPECT_NO_THROW(empty_file.ReadBlock(block, sizeof block));
}

TEST_F(FileTest, WriteLineAndReadBlockRoundTrip) {
  std::string path = directory_.Join("pid");
  File writer;
  writer.Open(path.c_str(), OpenFlag::Write | OpenFlag::Create, FilePermission::OwnerWrite);
  writer.WriteLine("1234");
  writer.Sync(false);
  writer.Close();
  File reader;
  reader.Open(path.c_str(), OpenMode(OpenFlag::Read));
  // Four digits plus the newline that WriteLine adds make exactly five bytes; a larger block would
  // be refused as incomplete.
  char block[5];
  reader.ReadBlock(block, sizeof block);
  EXPECT_EQ("1234\n", std::string(block, sizeof block));
}

TEST_F(FileTest, OperationsOnAClosedFileAreLogicErrors) {
  File file;
  char byte;
  EXPECT_FALSE(file.IsOpened());
  // Without a descriptor these calls report misuse as std::logic_error, distinct from the
  // std::system_error of a failed system call.
  EXPECT_THROW(file.Read(&byte, 1), std::logic_error);
  EXPECT_THROW(file.Write(&byte, 1), std::logic_error);
  EXPECT_THROW(file.Seek(0, Whence::kStart), std::logic_error);
  try {
    file.Sync(true);
  } catch (const std::logic_error& e) {
    EXPECT_THAT(e.what(), EndsWith(": closed"));
  }
  // Close is different: it accepts a File that holds nothing, so cleanup may call it
  // unconditionally.
  EXPECT_NO_THROW(file.Close());
}

TEST_F(FileTest, CopiesDuplicateAndMovesTransferTheDescriptor) {
  File original;
  original.Open(MakeFile("copy", "x").c_str(), OpenMode(OpenFlag::Read));
  File copy(original);
  EXPECT_TRUE(copy.IsOpened());
  // Both objects are open at once, so different numbers show that the copy has a descriptor of its
  // own.
  EXPECT_NE(original.fd(), copy.fd());
  File moved(std::move(copy));
  EXPECT_FALSE(copy.IsOpened());  // NOLINT: checking the moved-from state
  EXPECT_TRUE(moved.IsOpened());
  // Detach gives the descriptor up to the caller, which is why the test closes it by hand below.
  int fd = moved.Detach();
  EXPECT_FALSE(moved.IsOpened());
  close(fd);
}

TEST_F(FileTest, OpenFailureNamesTheCall) {
  File file;
  try {
    // The temporary string from Join lives until the end of this full expression, so the pointer
    // stays valid during the call.
    file.Open(directory_.Join("missing").c_str(), OpenMode(OpenFlag::Read));
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(ENOENT, e.code().value());
    EXPECT_THAT(e.what(), ::testing::StartsWith("open(2): "));
  }
  EXPECT_THROW(file.Open("", OpenMode(OpenFlag::Read)), std::invalid_argument);
}

TEST_F(FileTest, AccessThrowsForAMissingPathAndAnswersFalseWhenDenied) {
  System& system = GetSystem();
  try {
    // Only EACCES is answered with false. A missing path throws, so callers that probe for a file
    // must handle ENOENT themselves.
    system.Access(directory_.Join("missing").c_str());
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(ENOENT, e.code().value());
    EXPECT_THAT(e.what(), ::testing::StartsWith("faccessat(2)"));
  }
  std::string path = MakeFile("plain", "");
  EXPECT_TRUE(system.Access(path.c_str()));
  // Nobody, not even root, may execute a file without an execute bit.
  EXPECT_FALSE(system.Access(path.c_str(), AccessMode::Execute, AccessFlag{true, false}));
  EXPECT_TRUE(system.Access(path.c_str(), AccessMode::Read, AccessFlag{true, false}));
}

TEST_F(FileTest, CreateDirectoriesCreatesEachComponentOnceAndAcceptsExistingOnes) {
  System& system = GetSystem();
  // Only owner bits are used, so a usual umask leaves the mode whole (0700 & ~022 = 0700) and it
  // can be compared exactly below.
  const FilePermission mode =
      FilePermission::OwnerRead | FilePermission::OwnerWrite | FilePermission::OwnerExecute;
  std::string absolute = directory_.Join("a/b/c");
  system.CreateDirectories(absolute.c_str(), mode);
  // Now all three components exist, and finding them must not count as a failure.
  EXPECT_NO_THROW(system.CreateDirectories(absolute.c_str(), mode));
  EXPECT_EQ(FileType::kDirectory, File::GetStat(absolute.c_str(), true).type);

  // A relative path with a doubled and a trailing slash.
  char previous[4096];
  ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
  // The working directory belongs to the whole process, so it is put back right after the relative
  // call, before later checks and tests run.
  ASSERT_EQ(0, chdir(directory_.path().c_str()));
  system.CreateDirectories("x//y/", mode);
  EXPECT_EQ(0, chdir(previous));
  EXPECT_EQ(FileType::kDirectory, File::GetStat(directory_.Join("x/y").c_str(), true).type);
  EXPECT_EQ(mode, File::GetStat(directory_.Join("x").c_str(), true).permission);

  // A regular file in the way is reported, not skipped.
  MakeFile("file", "");
  // The existing component "file" is no directory, so nothing can be created beneath it.
  EXPECT_THROW(system.CreateDirectories(directory_.Join("file/z").c_str(), mode),
               std::system_error);
}

TEST_F(FileTest, CloseIgnoresClosedDescriptorsAndCloseForcelyClosesQuietly) {
  LogCapture capture;
  System& system = GetSystem();
  EXPECT_NO_THROW(system.Close(-1));
  int fd = open(MakeFile("forced", "").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  system.CloseForcely(fd);
  // F_GETFD fails with EBADF only for a number that is not open. Nothing opens a descriptor after
  // CloseForcely, so the number cannot have been reused.
  EXPECT_EQ(-1, fcntl(fd, F_GETFD));
  EXPECT_EQ(EBADF, errno);
  // CloseForcely never throws, so the log is where a complaint would show. A regular file has no
  // linger setting, and that must pass silently.
  EXPECT_THAT(capture.TakeLines(), IsEmpty());
}

TEST_F(FileTest, ReadErrorsComeBackInTheResult) {
  int fds[2];
  // O_NONBLOCK turns a read from the empty pipe into EAGAIN; a blocking pipe would hang the test.
  ASSERT_EQ(0, pipe2(fds, O_NONBLOCK));
  File reader(fds[0]);
  // The write end must stay open: once it is closed, a read returns end of file instead of EAGAIN.
  File writer(fds[1]);
  char byte;
  IoResult result = reader.Read(&byte, 1);
  EXPECT_TRUE(result.failed());
  EXPECT_EQ(EAGAIN, result.error_number());
  EXPECT_EQ(0u, result.count());
  EXPECT_THAT(result.error().what(), ::testing::StartsWith("read(2)"));
  EXPECT_FALSE(reader.Read(&byte, 0).failed());
}

TEST_F(FileTest, RenameAndUnlinkWorkRelativeToTheCurrentDirectory) {
  System& system = GetSystem();
  std::string from = MakeFile("from", "data");
  std::string to = directory_.Join("to");
  system.Rename(from.c_str(), to.c_str());
  EXPECT_TRUE(system.Access(to.c_str()));
  system.Unlink(to.c_str());
  // The second removal fails because the first one really took the name away.
  EXPECT_THROW(system.Unlink(to.c_str()), std::system_error);
}

TEST(FileFlags, OpenFlagsMapOntoTheNativeFlags) {
  EXPECT_EQ(O_RDONLY, OpenFlag().ToNative());
  EXPECT_EQ(O_RDONLY, OpenFlag(OpenFlag::Read).ToNative());
  EXPECT_EQ(O_WRONLY, OpenFlag(OpenFlag::Write).ToNative());
  // The access mode is not a plain bit union: on Linux O_RDONLY is 0, O_WRONLY is 1 and O_RDWR is
  // 2, so Read with Write must be mapped to O_RDWR explicitly.
  EXPECT_EQ(O_RDWR | O_NOCTTY | O_NONBLOCK, (OpenFlag::Read | OpenFlag::Write |
                                             OpenFlag::NoControllingTerminal | OpenFlag::NonBlock)
                                                .ToNative());
  EXPECT_EQ(
      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
      (OpenFlag::Write | OpenFlag::Create | OpenFlag::Truncate | OpenFlag::CloseOnExec).ToNative());
}

TEST(FileFlags, PermissionsRoundTripThroughModeBits) {
  FilePermission pid_file = FilePermission::OwnerRead | FilePermission::OwnerWrite |
                            FilePermission::GroupRead | FilePermission::OthersRead;
  EXPECT_EQ(0644u, pid_file.ToNative());
  // The mode of a regular file carries the type bits 0100000, which FromNative must drop to leave
  // 0644.
  EXPECT_EQ(pid_file, FilePermission::FromNative(0100644));
  // All twelve bits survive, including set-user-ID, set-group-ID and sticky.
  EXPECT_EQ(07777u, FilePermission::FromNative(07777).ToNative());
  EXPECT_EQ(R_OK | W_OK, AccessModeToInt(AccessMode::Read | AccessMode::Write));
}

}  // namespace
}  // namespace tessaro_sensor_agent
