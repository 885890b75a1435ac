/*
 * Pins down the exact texts and results of the string, path, argument and error helpers. Where a
 * call should throw, the test catches the expected type and compares what(), so a change of
 * wording shows up here as well as a change of type. The interruption mark is kept per thread, so
 * its test runs in a thread of its own.
 */
#include "device_gateway/platform/string_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "device_gateway/platform/argument_guard.h"
#include "device_gateway/platform/error.h"
#include "device_gateway/platform/exceptions.h"

namespace tessaro_sensor_agent {
namespace {

TEST(Format, FormatsAnyLength) {
  EXPECT_EQ("a-7-b", Format("a-%d-%s", 7, "b"));
  // Long enough to show a result that was cut to a small fixed buffer.
  EXPECT_EQ(std::string(5000, 'y'), Format("%s", std::string(5000, 'y').c_str()));
  EXPECT_EQ("", Format("%s", ""));
}

TEST(Format, NullFormatIsAnInvalidArgument) {
  try {
    Format(nullptr);
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    // Format hands its work to VFormat, whose name therefore appears in the message.
    EXPECT_TRUE(std::string(e.what()).find("VFormat") != std::string::npos) << e.what();
    // The text ": format is null" has 16 characters, so a last match at size minus 16 means that
    // the message ends with it.
    EXPECT_TRUE(std::string(e.what()).rfind(": format is null") ==
                std::string(e.what()).size() - 16)
        << e.what();
  }
}

TEST(Duplicate, CopiesAndTreatsNullAsEmpty) {
  EXPECT_EQ("abc", Duplicate("abc"));
  EXPECT_EQ("", Duplicate(nullptr));
}

TEST(PathSplitting, FollowsPosixBasenameAndDirname) {
  // A trailing slash is ignored, so "/var/log/" splits into "log" and "/var". A path without a
  // slash lies in ".", and an empty path gives "." for both parts.
  struct Case {
    const char* path;
    const char* base;
    const char* directory;
  } cases[] = {
      {"/var/run/agent.pid", "agent.pid", "/var/run"},
      {"agent.pid", "agent.pid", "."},
      {"/var/log/", "log", "/var"},
      {"/", "/", "/"},
      {"", ".", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.base, GetBaseName(c.path)) << c.path;
    EXPECT_EQ(c.directory, GetDirectoryName(c.path)) << c.path;
  }
}

TEST(ArgumentGuard, RejectsNullArgumentsWithFixedTexts) {
  // Turns a check into a comparable text: the message of its invalid_argument, or "accepted" when
  // it returns. An exception of another type is not caught and fails the test.
  auto text_of = [](auto guard) -> std::string {
    try {
      guard();
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "accepted";
  };
  EXPECT_EQ("path is null", text_of([] { TestPath(nullptr); }));
  // An empty path is refused with the same text as a null one.
  EXPECT_EQ("path is null", text_of([] { TestPath(""); }));
  EXPECT_EQ("file descriptor is closed", text_of([] { TestFileDescriptor(-1); }));
  EXPECT_EQ("buffer is null", text_of([] { TestBuffer(nullptr); }));
  EXPECT_EQ("data is null", text_of([] { TestData(nullptr); }));
  EXPECT_EQ("address is 0x0", text_of([] { TestMappedAddress(nullptr); }));
  EXPECT_EQ("argument is null", text_of([] { TestArgument<int>(nullptr); }));
  // Descriptor 0 is valid, so the limit lies between -1 and 0. The comma runs both checks in one
  // lambda, and either could spoil the result.
  EXPECT_EQ("accepted", text_of([] { TestPath("a"), TestFileDescriptor(0); }));
}

TEST(Exceptions, CarryTheirFixedTexts) {
  EXPECT_STREQ("interrupted by signal", Interrupted().what());
  EXPECT_STREQ("shutdown: done", ShutdownDone().what());
  EXPECT_STREQ("test: done", TestDone().what());
  EXPECT_STREQ("given", TestFailure("given").what());
  EXPECT_STREQ("given", WouldBlock("given").what());
  EXPECT_STREQ("Exit", Exit().what());
  // An Exit made without a status means success.
  EXPECT_EQ(ExitStatus::kSuccess, Exit().status());
  EXPECT_EQ(ExitStatus::kStartUpFailure, Exit(ExitStatus::kStartUpFailure).status());
  EXPECT_STREQ("given", DeviceGatewayOptionError("given").what());
}

TEST(ErrorHelpers, SystemErrorNamesTheCallAndTheSystemText) {
  try {
    ThrowSystemError(ENOENT, "open(2)");
  } catch (const std::system_error& e) {
    // The errno value stays available in code(), so callers need not parse the text.
    EXPECT_EQ(ENOENT, e.code().value());
    EXPECT_EQ(std::string("open(2): ") + std::strerror(ENOENT), e.what());
  }
}

TEST(ErrorHelpers, ThrowExceptionJoinsLocationAndReason) {
  try {
    ThrowException<std::logic_error>("void File::Read()", "closed");
  } catch (const std::logic_error& e) {
    EXPECT_STREQ("void File::Read(): closed", e.what());
  }
  try {
    // With an empty reason the separator ": " is left out too, and the location stands alone.
    ThrowException<std::length_error>("void SpinLock::Lock()", "");
  } catch (const std::length_error& e) {
    EXPECT_STREQ("void SpinLock::Lock()", e.what());
  }
}

TEST(ErrorHelpers, OnlyEintrMarksTheThreadInterrupted) {
  // A fresh thread starts unmarked; the mark stays with that thread.
  std::thread([] {
    // EAGAIN has to come first: once EINTR has set the mark it stays, and the check for an
    // unmarked thread would fail.
    EXPECT_NO_THROW(TestInterruption(EAGAIN));
    EXPECT_FALSE(IsThreadInterrupted());
    EXPECT_THROW(TestInterruption(EINTR), Interrupted);
    EXPECT_TRUE(IsThreadInterrupted());
  }).join();
  EXPECT_FALSE(IsThreadInterrupted());
}

}  // namespace
}  // namespace tessaro_sensor_agent
