/*
 * Checks how received bytes are cut into message lines, which start at ":" and end at a carriage
 * return. The assembler keeps its state between calls to Feed, so a line may arrive in pieces or
 * share a read with others. Input that yields no message is counted as dropped, and assembly
 * resumes with the next line.
 */
#include "parent_device_sim/line_assembler.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace tessaro_sensor_agent::parent_device_sim {
namespace {

// Returns only the lines completed by this call; an unfinished rest stays in the assembler for the
// next one.
std::deque<std::string> FeedAll(LineAssembler& assembler, const std::string& bytes) {
  std::deque<std::string> lines;
  assembler.Feed(bytes.data(), bytes.size(), lines);
  return lines;
}

TEST(LineAssemblerTest, ALineInPiecesComesOutWhole) {
  LineAssembler assembler;
  EXPECT_TRUE(FeedAll(assembler, ":0500").empty());
  EXPECT_TRUE(assembler.HasPartialLine());
  EXPECT_TRUE(FeedAll(assembler, "0000").empty());
  EXPECT_EQ(FeedAll(assembler, "20AE\r"), std::deque<std::string>{"0500000020AE"});
  EXPECT_FALSE(assembler.HasPartialLine());
}

TEST(LineAssemblerTest, TwoLinesInOneReadAndTheStartOfAThird) {
  LineAssembler assembler;
  EXPECT_EQ(FeedAll(assembler, ":AA\r:BB\r:C"), (std::deque<std::string>{"AA", "BB"}));
  EXPECT_EQ(FeedAll(assembler, "C\r"), std::deque<std::string>{"CC"});
}

TEST(LineAssemblerTest, EverythingBeforeTheLastColonIsIgnored) {
  LineAssembler assembler;
  // A new ":" restarts the line, so 12, whose end never came, is discarded and only 34 remains.
  EXPECT_EQ(FeedAll(assembler, "junk:12:34\r"), std::deque<std::string>{"34"});
}

TEST(LineAssemblerTest, LinesWithoutMessageTextAreDropped) {
  // A bare line end, text without ":", and ":" with nothing after it each count as one drop, and
  // the good line that follows must still come out.
  for (const std::string bytes : {"\r", "abc\r", "abc:\r"}) {
    LineAssembler assembler;
    EXPECT_TRUE(FeedAll(assembler, bytes + ":01\r").size() == 1) << bytes;
    EXPECT_EQ(assembler.dropped(), 1u) << bytes;
  }
}

TEST(LineAssemblerTest, AnOverlongLineIsDroppedUpToItsEnd) {
  LineAssembler assembler;
  const std::string overlong = ":" + std::string(LineAssembler::kMaxLineLength + 10, 'A');
  EXPECT_TRUE(FeedAll(assembler, overlong).empty());
  // The tail of the overlong line, ":" included, is not taken for a line.
  EXPECT_EQ(FeedAll(assembler, ":BB\r:CC\r"), std::deque<std::string>{"CC"});
  EXPECT_EQ(assembler.dropped(), 1u);
}

}  // namespace
}  // namespace tessaro_sensor_agent::parent_device_sim
