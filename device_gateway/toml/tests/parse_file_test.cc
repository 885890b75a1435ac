// Reading from files and streams: what cannot be read gives its text.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "device_gateway/toml/tests/describe.h"
#include "device_gateway/toml/toml.h"

namespace toml {
namespace {

using testing::describe;

// Gives each test a directory of its own, so runs in parallel do not meet in one path.
class TomlParseFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, not a literal, because mkdtemp puts the chosen name in place of the X
    // characters.
    char pattern[] = "/tmp/toml-test-XXXXXX";
    // A fatal failure in SetUp makes the framework skip the test body, so no test runs without its
    // directory.
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }
  // Files go first, because rmdir removes only an empty directory.
  void TearDown() override {
    for (const std::string& file : files_) {
      unlink(file.c_str());
    }
    rmdir(dir_.c_str());
  }
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(path, std::ios::binary) << content;
    files_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(TomlParseFileTest, MissingFileNamesItsPath) {
  const std::string path = dir_ + "/absent.toml";
  const ParseResult result = parseFile(path);
  EXPECT_FALSE(result.valid());
  EXPECT_EQ("could not open file: " + path, result.errorReason);
}

TEST_F(TomlParseFileTest, EmptyFileIsAValidEmptyTable) {
  const ParseResult result = parseFile(write("empty.toml", ""));
  ASSERT_TRUE(result.valid());
  EXPECT_EQ("{}", describe(result.value));
}

TEST_F(TomlParseFileTest, FileContentIsParsed) {
  const ParseResult result = parseFile(write("handler.toml", "[serial]\nbaud = 115200\n"));
  ASSERT_TRUE(result.valid()) << result.errorReason;
  EXPECT_EQ(115200, result.value.find("serial.baud")->asInt());
}

TEST_F(TomlParseFileTest, MalformedFileGivesTheParserError) {
  const ParseResult result = parseFile(write("bad.toml", "a = 1\na = 2\n"));
  EXPECT_EQ("Error: line 2: Multiple same key: a", result.errorReason);
}

// Opening a directory for reading succeeds on Linux and only the read fails, so the error differs
// from that of a missing file.
TEST_F(TomlParseFileTest, DirectoryIsAStreamInBadState) {
  const ParseResult result = parseFile(dir_);
  EXPECT_FALSE(result.valid());
  EXPECT_EQ("stream is in bad state. file does not exist?", result.errorReason);
}

// The text itself is valid, so only the stream's state can cause the refusal.
TEST(TomlParseStreamTest, FailedStreamIsRefused) {
  std::istringstream in("a = 1\n");
  in.setstate(std::ios::failbit);
  const ParseResult result = parse(in);
  EXPECT_FALSE(result.valid());
  EXPECT_EQ("stream is in bad state. file does not exist?", result.errorReason);
}

TEST(TomlParseStreamTest, StreamSetToThrowDoesNotThrow) {
  std::ifstream in("/");  // a directory opens; reading it fails
  ASSERT_TRUE(in.is_open());
  // Set after opening, so from here a failed read would throw from inside the parser unless it is
  // held back there.
  in.exceptions(std::ios::badbit | std::ios::failbit);
  ParseResult result;
  EXPECT_NO_THROW(result = parse(in));
  EXPECT_EQ("stream is in bad state. file does not exist?", result.errorReason);
}

}  // namespace
}  // namespace toml
