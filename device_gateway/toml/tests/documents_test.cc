// Whole documents in the manner of the public TOML conformance suite, kept
// to the subset this reader accepts: the valid ones must give exactly the
// expected tree, the invalid ones their error.
#include <gtest/gtest.h>

#include <string>

#include "device_gateway/toml/tests/describe.h"
#include "device_gateway/toml/toml.h"

namespace toml {
namespace {

using testing::describe;
using testing::parseText;

// One row of either table below. Both tables share the type because a document ends in exactly one
// of two texts, a printed tree or an error, and each test knows which of them to compare with.
struct DocumentCase {
  // Shown only in the failure trace, where it tells which row of the loop went wrong.
  const char* name;
  // C++ escapes are resolved before the reader sees the text: a doubled backslash followed by t
  // arrives as a TOML escape, while a single one arrives as a real tab. As a char pointer it ends
  // at the first NUL, so a document containing that byte cannot be a row here.
  const char* document;
  const char* expected;  // describe() of the tree, or the error text
};

// Expected trees list keys in sorted order, not document order, so title comes last in Tables.
// [a.b.c] creates a and a.b on the way, and a later [a] may still fill in a. A header such as
// [fruit.physical] goes into the newest fruit element, which is why plantain ends up under banana.
// In multi-line strings a newline right after the opening quotes is dropped, and a backslash at a
// line end swallows blanks and newlines up to the next text. A string may end in two quotes of its
// own, so five in a row are two of content and three that close.
const DocumentCase kValidDocuments[] = {
    DocumentCase{"Empty", "", "{}"},
    DocumentCase{"OnlyCommentsAndBlanks", "# c\n\n   \t\n# d", "{}"},
    DocumentCase{"Tables",
                 "# comment\n"
                 "title = \"TOML Example\" # trailing\n"
                 "\n"
                 "[owner]\n"
                 "name = \"Tom\"\n"
                 "[database]\n"
                 "ports = [ 8001, 8001, 8002 ]\n"
                 "enabled = true\n"
                 "  [servers.alpha] # indented\n"
                 "  ip = \"10.0.0.1\"\n"
                 "[ servers . \"beta\" ]\n"
                 "ip = '10.0.0.2'\n",
                 "{database={enabled=true,ports=[8001,8001,8002]},owner={name=\"Tom\"},"
                 "servers={alpha={ip=\"10.0.0.1\"},beta={ip=\"10.0.0.2\"}},"
                 "title=\"TOML Example\"}"},
    DocumentCase{"ImplicitTableDefinedLater", "[a.b.c]\nx = 1\n[a]\ny = 2\n[a.d]\n",
                 "{a={b={c={x=1}},d={},y=2}}"},
    DocumentCase{"ArraysOfTables",
                 "[[fruit]]\n"
                 "name = \"apple\"\n"
                 "[fruit.physical]\n"
                 "color = \"red\"\n"
                 "[[fruit.variety]]\n"
                 "name = \"red delicious\"\n"
                 "[[fruit.variety]]\n"
                 "name = \"granny smith\"\n"
                 "[[fruit]]\n"
                 "name = \"banana\"\n"
                 "[[fruit.variety]]\n"
                 "name = \"plantain\"\n"
                 "[[empty]]\n",
                 "{empty=[{}],fruit=[{name=\"apple\",physical={color=\"red\"},"
                 "variety=[{name=\"red delicious\"},{name=\"granny smith\"}]},"
                 "{name=\"banana\",variety=[{name=\"plantain\"}]}]}"},
    DocumentCase{"InlineTables",
                 "name = { first = \"Tom\", last = \"Preston-Werner\" }\n"
                 "point = {x=1,y=2}\n"
                 "empty = {}\n"
                 "nested = {a = {b = [1, 2]}, 'c d' = true}\n",
                 "{empty={},name={first=\"Tom\",last=\"Preston-Werner\"},"
                 "nested={a={b=[1,2]},c d=true},point={x=1,y=2}}"},
    DocumentCase{"Keys",
                 "bare_key-1 = 1\n1234 = 2\ntrue = 3\n\"quoted key\" = 4\n"
                 "'lit.key' = 5\n\"\" = 6\n\"tab\\tkey\" = 7\n",
                 "{=6,1234=2,bare_key-1=1,lit.key=5,quoted key=4,tab\tkey=7,true=3}"},
    DocumentCase{"BasicStringEscapes",
                 "s = \"tab\\t \\\"q\\\" \\\\ \\u00E9 \\U0001F600 \\b\\f\\n\\r\"\n"
                 "e = \"\"\n"
                 "hash = \"# not a comment\"\n",
                 "{e=\"\",hash=\"# not a comment\","
                 "s=\"tab\t \"q\" \\ \xC3\xA9 \xF0\x9F\x98\x80 \b\f\n\r\"}"},
    DocumentCase{"LiteralStrings",
                 "win = 'C:\\Users\\nodejs\\templates'\n"
                 "quoted = 'Tom \"Dubs\" Preston-Werner'\n"
                 "empty = ''\n",
                 "{empty=\"\",quoted=\"Tom \"Dubs\" Preston-Werner\","
                 "win=\"C:\\Users\\nodejs\\templates\"}"},
    DocumentCase{"MultiLineBasicStrings",
                 "a = \"\"\"\nRoses are red\nViolets are blue\"\"\"\n"
                 "b = \"\"\"\\\n    The quick brown \\\n\n    fox.\\\n    \"\"\"\n"
                 "c = \"\"\"two \"\" quotes and two more at the end\"\"\"\"\"\n"
                 "d = \"\"\"esc \\\"\"\" \\u0041\"\"\"\n",
                 "{a=\"Roses are red\nViolets are blue\","
                 "b=\"The quick brown fox.\","
                 "c=\"two \"\" quotes and two more at the end\"\"\","
                 "d=\"esc \"\"\" A\"}"},
    DocumentCase{"MultiLineLiteralStrings",
                 "a = '''\nfirst line\n  raw \\n stays'''\n"
                 "b = ''''That,' she said, 'was pointless.''''\n"
                 "c = '''Here are fifteen quotation marks: \"\"\"\"\"\"\"\"\"\"\"\"\"\"\"'''\n",
                 "{a=\"first line\n  raw \\n stays\","
                 "b=\"'That,' she said, 'was pointless.'\","
                 "c=\"Here are fifteen quotation marks: "
                 "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"}"},
    DocumentCase{"Arrays",
                 "a = [\n  1, # one\n  2,\n]\n"
                 "b = [ [ 1, 2 ], [\"a\", \"b\"] ]\n"
                 "c = []\n"
                 "d = [{x = 1}, {x = 2}]\n"
                 "e = [ 'x', \"\"\"y\"\"\", '''z''' ]\n",
                 "{a=[1,2],b=[[1,2],[\"a\",\"b\"]],c=[],d=[{x=1},{x=2}],"
                 "e=[\"x\",\"y\",\"z\"]}"},
    DocumentCase{"Numbers",
                 "int1 = +99\nint2 = 42\nint3 = 0\nint4 = -17\nint5 = 1_000\n"
                 "int6 = 5_349_221\nflt1 = +1.0\nflt2 = 3.1415\nflt3 = -0.01\n"
                 "flt4 = 5e+22\nflt5 = 1e06\nflt6 = -2E-2\nflt7 = 6.626e-34\n"
                 "flt8 = 224_617.445_991_228\n",
                 "{flt1=d:1,flt2=d:3.1415,flt3=d:-0.01,flt4=d:5e+22,flt5=d:1e+06,"
                 "flt6=d:-0.02,flt7=d:6.626e-34,flt8=d:224617.445991228,"
                 "int1=99,int2=42,int3=0,int4=-17,int5=1000,int6=5349221}"},
    DocumentCase{"Booleans", "t = true\nf = false\n", "{f=false,t=true}"},
    DocumentCase{"WindowsLineEndings", "a = 1\r\n[t]\r\nb = \"x\"\r\n", "{a=1,t={b=\"x\"}}"},
    DocumentCase{"ByteOrderMark",
                 "\xEF\xBB\xBF"
                 "a = 1\n",
                 "{a=1}"},
    DocumentCase{"NoNewlineAtEnd", "a = 1", "{a=1}"}};

// The checks are not fatal, so one bad row does not hide the rows after it. A document without any
// entry must still give an empty table, printed as {}, and not the null value that stands for a
// failed parse.
TEST(TomlValidDocumentTest, GivesTheExpectedTree) {
  for (const DocumentCase& c : kValidDocuments) {
    SCOPED_TRACE(c.name);
    const ParseResult result = parseText(c.document);
    EXPECT_TRUE(result.valid());
    // Checked apart from valid() so that a failing row prints the reader's reason.
    EXPECT_EQ("", result.errorReason);
    // Comparing the printed text covers types as well as values: 1 is an integer, d:1 a double and
    // "1" a string. Because strings are printed raw, the row with two quotes at the end of c shows
    // three in a row, two from the value and one added by describe(). Doubles appear in their
    // shortest form, so 224_617.445_991_228 is expected as d:224617.445991228.
    EXPECT_EQ(c.expected, describe(result.value));
  }
}

const DocumentCase kInvalidDocuments[] = {
    DocumentCase{"TableTwice", "[a]\nx = 1\n[a]\n", "Error: line 3: Multiple same key: a"},
    DocumentCase{"TableOverValue", "a = 1\n[a]\n", "Error: line 2: Multiple same key: a"},
    DocumentCase{"TableThroughValue", "a = 1\n[a.b]\n", "Error: line 2: Multiple same key: a"},
    DocumentCase{"ExtendInlineTable", "a = {}\n[a.b]\n", "Error: line 2: Multiple same key: a"},
    DocumentCase{"RedefineInlineTable", "a = {b = 1}\n[a]\n",
                 "Error: line 2: Multiple same key: a"},
    DocumentCase{"AppendToStaticArray", "a = [1]\n[[a]]\n", "Error: line 2: Multiple same key: a"},
    DocumentCase{"TableOverArrayOfTables", "[[a]]\n[a]\n", "Error: line 2: Multiple same key: a"},
    DocumentCase{"ArrayOfTablesOverTable", "[a]\n[[a]]\n", "Error: line 2: Multiple same key: a"},
    DocumentCase{"KeyOverImplicitTable", "[a.b]\n[a]\nb = 1\n",
                 "Error: line 3: Multiple same key: b"},
    DocumentCase{"DottedKeyOutsideTheSubset", "a.b = 1\n", "Error: line 1: no equal?"},
    DocumentCase{"JunkAfterHeader", "[a]]\n", "Error: line 1: unexpected token"},
    DocumentCase{"JunkAfterArrayHeader", "[[a]] x\n", "Error: line 1: unexpected token"},
    DocumentCase{"TwoValues", "a = true false\n", "Error: line 1: unexpected token"},
    DocumentCase{"StringsSideBySide", "a = \"a\"\"b\"\n", "Error: line 1: unexpected token"},
    DocumentCase{"LoneCarriageReturn", "a = 1\rb = 2\n", "Error: line 1: unexpected token"},
    DocumentCase{"MultiLineKey", "\"\"\"a\"\"\" = 1\n", "Error: line 1: no equal?"},
    DocumentCase{"EmptyArraySlot", "a = [1,,2]\n", "Error: line 1: unexpected token"},
    DocumentCase{"LeadingZero", "a = 01\n", "Error: line 1: Invalid token"},
    DocumentCase{"DoubleUnderscore", "a = 1__2\n", "Error: line 1: Invalid token"},
    DocumentCase{"TrailingUnderscore", "a = 1_\n", "Error: line 1: Invalid token"},
    DocumentCase{"LeadingUnderscore", "a = _1\n", "Error: line 1: unexpected token"},
    DocumentCase{"FractionWithoutDigits", "a = 1.\n", "Error: line 1: Invalid token"},
    DocumentCase{"FractionWithoutInteger", "a = .5\n", "Error: line 1: unexpected token"},
    DocumentCase{"ExponentWithoutDigits", "a = 1e\n", "Error: line 1: Invalid token"},
    DocumentCase{"DotBeforeExponent", "a = 1.e5\n", "Error: line 1: Invalid token"},
    DocumentCase{"FloatLeadingZero", "a = 03.14\n", "Error: line 1: Invalid token"},
    DocumentCase{"SignOnly", "a = +\n", "Error: line 1: Invalid token"},
    DocumentCase{"HexOutsideTheSubset", "a = 0x10\n", "Error: line 1: Invalid token"},
    DocumentCase{"IntegerOverflow", "a = 9223372036854775808\n", "Error: line 1: Invalid token"},
    DocumentCase{"FloatOverflow", "a = 1e400\n", "Error: line 1: Invalid token"},
    DocumentCase{"UnclosedArray", "a = [1, 2\nb = 3\n", "Error: line 2: Unknown ident: b"},
    DocumentCase{"UnclosedInlineTable", "a = {b = 1",
                 "Error: line 1: inline table didn't have ',' for delimiter?"},
    DocumentCase{"SecondErrorLater", "a = 1\nb = 2\nc = [1, 'x']\nd = $\n",
                 "Error: line 3: type check failed"}};

TEST(TomlInvalidDocumentTest, IsRefusedWithItsError) {
  for (const DocumentCase& c : kInvalidDocuments) {
    SCOPED_TRACE(c.name);
    const ParseResult result = parseText(c.document);
    // Not fatal: if a document is accepted by mistake, the comparison below still runs and shows
    // the reason that was expected beside the empty one.
    EXPECT_FALSE(result.valid());
    EXPECT_EQ(c.expected, result.errorReason);
  }
}

}  // namespace
}  // namespace toml
