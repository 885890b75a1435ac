// Every reason the reader gives, with the line it names.
#include <gtest/gtest.h>

#include <string>

#include "device_gateway/toml/tests/describe.h"
#include "device_gateway/toml/toml.h"

namespace toml {
namespace {

using testing::parseText;

struct ErrorCase {
  const char* name;
  const char* document;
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
    EXPECT_FALSE(result.value.valid());
    EXPECT_EQ(c.error, result.errorReason);
  }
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
