// Hostile input: random, truncated and mutated documents, and deep nesting,
// must always end in a value or an error text, never in a crash or a hang.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "device_gateway/toml/parser.h"
#include "device_gateway/toml/tests/describe.h"
#include "device_gateway/toml/toml.h"

namespace toml {
namespace {

using testing::parseText;

// The outcome is either a table and no error, or null and "Error: line N: ".
void expectWellFormedOutcome(const std::string& document) {
  // Declared outside the macro, whose statement runs in a block of its own, so that the result can
  // be examined afterwards.
  ParseResult result;
  ASSERT_NO_THROW(result = parseText(document));
  if (result.valid()) {
    EXPECT_TRUE(result.value.isTable());
    EXPECT_EQ("", result.errorReason);
    // Walks the whole tree twice, once to copy and once to compare, which would expose a node left
    // in a broken state.
    const Value copy = result.value;
    EXPECT_EQ(result.value, copy);
  } else {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(0u, result.errorReason.rfind("Error: line ", 0)) << result.errorReason;
  }
}

// Holds at least one of each main construct, so that cutting or changing a byte somewhere hits
// each of their readers. The leading byte order mark makes the shortest cuts end inside it.
const char kSample[] =
    "\xEF\xBB\xBF# sample\n"
    "title = \"a \\\"b\\\" \\u00e9\"\n"
    "[server]\n"
    "port = 8_080\nratio = -1.5e3\nup = true\n"
    "when = 1979-05-27T00:32:00.5-07:00\n"
    "list = [ [1, 2], [3], ]\n"
    "inline = { a = 'x', b = { c = [] } }\n"
    "[[items]]\nname = '''multi\nline'''\n"
    "[[items]]\ntext = \"\"\"more \\\n  text\"\"\"\n"
    "[\"quoted . key\".sub]\n";

// Guards the two tests below: if the sample itself failed early, the text behind that point would
// hardly be exercised.
TEST(TomlRobustnessTest, SampleIsValid) {
  const ParseResult result = parseText(kSample);
  EXPECT_TRUE(result.valid()) << result.errorReason;
}

TEST(TomlRobustnessTest, EveryTruncationEndsInAValueOrAnErrorText) {
  const std::string sample(kSample);
  // Runs from the empty document up to and including the full sample.
  for (std::size_t length = 0; length <= sample.size(); ++length) {
    expectWellFormedOutcome(sample.substr(0, length));
  }
}

TEST(TomlRobustnessTest, MutatedDocumentsEndInAValueOrAnErrorText) {
  const std::string sample(kSample);
  // The explicit length keeps the NUL, at which a plain literal would be cut.
  const std::string replacements("\"'[]{}=.,#\\\n\r\t 0_eZ:-+\xEF\0", 25);
  for (std::size_t at = 0; at < sample.size(); ++at) {
    for (const char c : replacements) {
      std::string mutated = sample;
      mutated[at] = c;
      expectWellFormedOutcome(mutated);
      // The same character now stands twice, which turns [ into [[ or one quote into two and
      // shifts the rest of the text.
      mutated.insert(at, 1, c);
      expectWellFormedOutcome(mutated);
    }
  }
}

TEST(TomlRobustnessTest, RandomInputsEndInAValueOrAnErrorText) {
  // The standard fixes the generator's numbers but not how the distributions use them, so another
  // standard library may build other documents.
  std::mt19937 random(20240611);  // fixed: a failure must reproduce
  const std::string alphabet("abtrufels_-=[]{}\"'#.,\n\n \t\\0123456789+:eEZTu\r\xEF\xBB\xBF");
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 80);
  std::uniform_int_distribution<int> anyByte(0, 255);
  for (int i = 0; i < 20000; ++i) {
    std::string document;
    for (int n = length(random); n > 0; --n) {
      // True for 8 of 256 values, about one byte in 32; more raw bytes would end most documents at
      // once.
      const bool raw = anyByte(random) < 8;
      document.push_back(raw ? static_cast<char>(anyByte(random)) : alphabet[pick(random)]);
    }
    expectWellFormedOutcome(document);
  }
}

// Depth 3 gives a = [[[]]].
std::string nestedArrays(int depth) {
  return "a = " + std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']') + "\n";
}

// Depth 2 gives a = {b = {b = 1}}.
std::string nestedInlineTables(int depth) {
  std::string document = "a = ";
  for (int i = 0; i < depth; ++i) {
    document += "{b = ";
  }
  document += "1";
  return document + std::string(static_cast<std::size_t>(depth), '}') + "\n";
}

// The first key is already written, so the loop starts at 1: three keys give [k.k.k].
std::string longHeader(int keys) {
  std::string document = "[k";
  for (int i = 1; i < keys; ++i) {
    document += ".k";
  }
  return document + "]\n";
}

// The limit is inclusive and is the same for arrays, inline tables and header keys.
TEST(TomlRobustnessTest, NestingUpToTheLimitIsAccepted) {
  EXPECT_TRUE(parseText(nestedArrays(kMaxNestingDepth)).valid());
  EXPECT_TRUE(parseText(nestedInlineTables(kMaxNestingDepth)).valid());
  EXPECT_TRUE(parseText(longHeader(kMaxNestingDepth)).valid());
}

// One level past the limit must already fail. The two huge inputs would exhaust the stack if depth
// were checked only after descending, and the million brackets are not even closed, so the refusal
// has to come before the end of the text.
TEST(TomlRobustnessTest, DeeperNestingIsRefusedNotOverflowed) {
  const char* const kTooDeep = "Error: line 1: nested too deeply";
  EXPECT_EQ(kTooDeep, parseText(nestedArrays(kMaxNestingDepth + 1)).errorReason);
  EXPECT_EQ(kTooDeep, parseText(nestedInlineTables(kMaxNestingDepth + 1)).errorReason);
  EXPECT_EQ(kTooDeep, parseText(longHeader(kMaxNestingDepth + 1)).errorReason);
  EXPECT_EQ(kTooDeep, parseText("a = " + std::string(1000000, '[')).errorReason);
  EXPECT_EQ(kTooDeep, parseText(nestedInlineTables(100000)).errorReason);
}

}  // namespace
}  // namespace toml
