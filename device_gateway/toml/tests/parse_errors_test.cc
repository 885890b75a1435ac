// Every reason the reader gives, with the line it names.
#include <gtest/gtest.h>

#include <string>

#include "device_gateway/toml/tests/describe.h"
#include "device_gateway/toml/toml.h"

namespace toml {
namespace {

using testing::parseText;

// One malformed document and the reason expected for it. Most rows hold a single mistake, so that
// no other check can fire first and mask the one under test.
struct ErrorCase {
  const char* name;
  const char* document;
  // The full text, compared exactly: the prefix, a line number that starts at 1, and the reason,
  // which for some errors ends in the offending key or word.
  const char* error;
};

const ErrorCase kErrorCases[] = {
    ErrorCase{"DuplicateKey", "a = 1\na = 2\n", "Error: line 2: Multiple same key: a"},
    ErrorCase{"MixedArray", "a = [1, \"x\"]\n", "Error: line 1: type check failed"},
    ErrorCase{"MixedNestedArray", "a = [[1], [\"x\"], 2]\n", "Error: line 1: type check failed"},
    ErrorCase{"KeyWithoutEqual", "a 1\n", "Error: line 1: no equal?"},
    ErrorCase{"LoneKey", "x = 1\nkey\n", "Error: line 2: no equal?"},
    ErrorCase{"MissingKey", "= 1\n", "Error: line 1: parse key failed"},
    ErrorCase{"TrailingCommaInInlineTable", "a = {b = 1,}\n", "Error: line 1: parse key failed"},
    ErrorCase{"BadBareKey", "$a = 1\n", "Error: line 1: Unknown key format"},
    ErrorCase{"MissingValue", "a =\nb = 1\n", "Error: line 1: error when parsing key Value"},
    ErrorCase{"MissingValueBeforeComment", "a = # nothing\n",
              "Error: line 1: error when parsing key Value"},
    ErrorCase{"MissingInlineValue", "a = {b = }\n", "Error: line 1: unexpected token"},
    ErrorCase{"UnclosedHeader", "\n\n[a\n", "Error: line 3: error when parsing group key"},
    ErrorCase{"EmptyHeader", "[]\n", "Error: line 1: error when parsing group key"},
    ErrorCase{"HeaderEndsInDot", "[a.]\n", "Error: line 1: error when parsing group key"},
    ErrorCase{"HeaderWithBlankInKey", "[a b]\n", "Error: line 1: error when parsing group key"},
    ErrorCase{"UnclosedArrayHeader", "[[a]\n", "Error: line 1: error when parsing group key"},
    ErrorCase{"BlankInArrayHeaderEnd", "[[a] ]\n", "Error: line 1: error when parsing group key"},
    ErrorCase{"BlankInArrayHeaderStart", "[ [a]]\n", "Error: line 1: error when parsing group key"},
    ErrorCase{"UnknownEscape", "a = \"x\\qy\"\n",
              "Error: line 1: string has unknown escape sequence"},
    ErrorCase{"ShortUnicodeEscape", "a = \"\\u00e\"\n",
              "Error: line 1: string has unknown escape sequence"},
    ErrorCase{"SurrogateEscape", "a = \"\\uD800\"\n",
              "Error: line 1: string has unknown escape sequence"},
    ErrorCase{"EscapeBeyondUnicode", "a = \"\\U00110000\"\n",
              "Error: line 1: string has unknown escape sequence"},
    ErrorCase{"BackslashBeforeBlank", "a = \"\"\"x \\ y\"\"\"\n",
              "Error: line 1: string has unknown escape sequence"},
    ErrorCase{"StringBrokenByNewline", "a = \"abc\nb = 1\n", "Error: line 1: string didn't end"},
    ErrorCase{"LiteralAtEnd", "a = 'abc", "Error: line 1: string didn't end"},
    ErrorCase{"MultiLineBasicAtEnd", "a = \"\"\"abc\n\n", "Error: line 3: string didn't end"},
    ErrorCase{"SixClosingQuotes", "a = \"\"\"x\"\"\"\"\"\"\n", "Error: line 1: string didn't end"},
    ErrorCase{"MultiLineLiteralAtEnd", "a = '''abc\nx",
              "Error: line 2: string didn't end with '''?"},
    ErrorCase{"SixClosingApostrophes", "a = '''abc''''''\n",
              "Error: line 1: string didn't end with ''''' ?"},
    ErrorCase{"UnknownWord", "a = maybe\n", "Error: line 1: Unknown ident: maybe"},
    ErrorCase{"NanOutsideTheSubset", "a = nan\n", "Error: line 1: Unknown ident: nan"},
    ErrorCase{"BadMonth", "a = 1979-13-01\n", "Error: line 1: Invalid token"},
    ErrorCase{"DigitsAndLetters", "a = 12abc\n", "Error: line 1: Invalid token"},
    ErrorCase{"InlineWithoutComma", "a = {b = 1 c = 2}\n",
              "Error: line 1: inline table didn't have ',' for delimiter?"},
    ErrorCase{"InlineBrokenByNewline", "a = {b = 1\n}\n",
              "Error: line 1: inline table didn't have ',' for delimiter?"},
    ErrorCase{"InlineDuplicate", "a = {b = 1, b = 2}\n",
              "Error: line 1: inline table has multiple same keys: key=b"},
    ErrorCase{"ClosingBracketAsValue", "a = ]\n", "Error: line 1: unexpected token"},
    ErrorCase{"UnknownCharacterAsValue", "a = @\n", "Error: line 1: unexpected token"},
    ErrorCase{"TwoNumbers", "a = 1 2\n", "Error: line 1: unexpected token"},
    ErrorCase{"ArrayWithoutComma", "a = [1 2]\n", "Error: line 1: unexpected token"},
    ErrorCase{"ArrayAtEnd", "a = [1,\n", "Error: line 2: unexpected token"},
    ErrorCase{"ShortByteOrderMark", "\xEF\xBB", "Error: line 1: Invalid UTF8 BOM"},
    ErrorCase{"BrokenByteOrderMark", "\xEFx = 1\n", "Error: line 1: Invalid UTF8 BOM"}};

TEST(TomlParseErrorTest, MalformedDocumentGivesItsReasonAndLine) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.name);
    const ParseResult result = parseText(c.document);
    EXPECT_FALSE(result.valid());
    // A failed parse must not hand out a partial tree: entries read before the error are dropped
    // and the value is null.
    EXPECT_FALSE(result.value.valid());
    EXPECT_EQ(c.error, result.errorReason);
  }
}

// Comments and strings hold only valid UTF-8 and no control character but
// tab; a carriage return only in CR LF. Each forbidden byte is refused with
// its line and what it is, never copied into a value or taken as the end of
// a comment ("# x\ra = 1" would lose a on some readers and not on others).
TEST(TomlParseErrorTest, BytesTheFormatForbidsInCommentsAndStringsAreRefused) {
  using namespace std::string_literals;
  // The UTF-8 rows each break a different rule. ED A0 80 would encode the surrogate U+D800, C0 AF
  // spells a slash in two bytes where one is enough, F4 90 80 80 is U+110000, one past the last
  // code point, and E2 82 lacks the third byte its lead byte announces. 80 is a continuation byte
  // with no lead byte.
  const struct {
    const char* name;
    // A std::string and not a char pointer, because the first row contains a NUL; with its s
    // suffix the literal keeps the bytes after it.
    std::string document;
    const char* error;
  } cases[] = {
      {"NulInComment", "a = 1 # x\0y\n"s, "Error: line 1: control character 0x00 in a comment"},
      {"BareCarriageReturnInComment", "# x\ra = 1\n",
       "Error: line 1: carriage return without line feed in a comment"},
      {"ControlInCommentOfLineTwo", "a = 1\n# \x01\n",
       "Error: line 2: control character 0x01 in a comment"},
      {"EscapeInBasicString", "a = \"x\x1By\"\n",
       "Error: line 1: control character 0x1B in a string"},
      {"DeleteInLiteralString", "a = 'x\x7Fy'\n",
       "Error: line 1: control character 0x7F in a string"},
      {"ControlInMultiLineBasic", "a = \"\"\"\nx\x1Fy\"\"\"\n",
       "Error: line 2: control character 0x1F in a string"},
      {"BareCarriageReturnInMultiLineLiteral", "a = '''x\ry'''\n",
       "Error: line 1: carriage return without line feed in a string"},
      {"ControlInQuotedKey", "\"a\x02\" = 1\n",
       "Error: line 1: control character 0x02 in a string"},
      {"EncodedSurrogate", "a = \"\xED\xA0\x80\"\n", "Error: line 1: invalid UTF-8 in a string"},
      {"OverlongSlash", "a = '\xC0\xAF'\n", "Error: line 1: invalid UTF-8 in a string"},
      {"BeyondUnicode", "a = \"\"\"\xF4\x90\x80\x80\"\"\"\n",
       "Error: line 1: invalid UTF-8 in a string"},
      {"SequenceCutShort", "a = '''x\xE2\x82'''\n", "Error: line 1: invalid UTF-8 in a string"},
      {"StrayContinuationInComment", "# \x80\n", "Error: line 1: invalid UTF-8 in a comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ParseResult result = parseText(c.document);
    EXPECT_FALSE(result.valid());
    EXPECT_EQ(c.error, result.errorReason);
  }
  // What the format allows there: tab, UTF-8 up to four bytes, CR LF.
  const ParseResult allowed = parseText(
      "# tab\there, \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\n"
      "a = \"x\ty \xC3\xA9\" # \xE2\x82\xAC\r\n"
      "b = '''\r\none\r\ntwo'''\r\n");
  // Fatal, since the lookups below are dereferenced without a null check.
  ASSERT_TRUE(allowed.valid()) << allowed.errorReason;
  EXPECT_EQ("x\ty \xC3\xA9", allowed.value.find("a")->asString());
  // The CR LF right after the opening quotes is dropped as one newline, while the one between the
  // two words is kept as both bytes and not reduced to a line feed.
  EXPECT_EQ("one\r\ntwo", allowed.value.find("b")->asString());
}

TEST(TomlParseErrorTest, OnlyTheFirstErrorIsReported) {
  const ParseResult result = parseText("a = 1\n$ = 2\na = 3\nb = [1, \"x\"]\n");
  EXPECT_EQ("Error: line 2: Unknown key format", result.errorReason);
}

TEST(TomlParseErrorTest, LineNumbersCountNewlinesInsideStringsAndComments) {
  const ParseResult result =
      parseText("# one\na = \"\"\"\ntwo\nthree\"\"\" # four\nb = '''\n'''\nb = 1\n");
  EXPECT_EQ("Error: line 7: Multiple same key: b", result.errorReason);
}

}  // namespace
}  // namespace toml
