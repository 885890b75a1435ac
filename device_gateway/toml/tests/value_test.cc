/*
 * Builds values by hand, without the parser, and checks how they are stored, copied, changed and
 * looked up. Trees are changed through push, setChild and ensureValue, reached again through find,
 * and mostly compared as the text that describe prints. The two lookups read the same path syntax
 * but fail differently: find answers null, while ensureValue throws and creates what is missing.
 * Misuse is told apart by exception type, std::logic_error for a getter of the wrong type and
 * std::runtime_error for a refused change.
 */
#include "device_gateway/toml/value.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "device_gateway/toml/tests/describe.h"

namespace toml {
namespace {

using testing::describe;

// The tags are compared with plain numbers, so reordering the enumeration fails here. The shifted
// value needs more than 32 bits and must still be an integer. The literal "text" checks overload
// choice: a char pointer converts to bool more readily than to std::string, so without a fitting
// constructor it would be stored as true.
TEST(TomlValueTest, TypeTagsAreNumberedNullToTable) {
  EXPECT_EQ(0, Value().type());
  EXPECT_EQ(1, Value(true).type());
  EXPECT_EQ(2, Value(7).type());
  EXPECT_EQ(2, Value(std::int64_t{1} << 40).type());
  EXPECT_EQ(3, Value(0.5).type());
  EXPECT_EQ(4, Value("text").type());
  EXPECT_EQ(5, Value(Time()).type());
  EXPECT_EQ(6, Value(Array()).type());
  EXPECT_EQ(7, Value(Table()).type());
  EXPECT_FALSE(Value().valid());
  EXPECT_TRUE(Value().isNull());
  EXPECT_TRUE(Value(false).valid());
  EXPECT_FALSE(Value(false).isNull());
}

TEST(TomlValueTest, ValueBuiltFromAMapIsATable) {
  const Value v(Table{{"b", Value(2)}, {"a", Value("x")}});
  ASSERT_TRUE(v.isTable());
  EXPECT_EQ("{a=\"x\",b=2}", describe(v));  // ordered by key
}

TEST(TomlValueTest, GettersReturnTheStoredValue) {
  const Time t = Time() + std::chrono::seconds(5);
  EXPECT_TRUE(Value(true).asBool());
  EXPECT_EQ(-9, Value(-9).asInt());
  EXPECT_EQ(0.25, Value(0.25).asDouble());
  EXPECT_EQ("s", Value(std::string("s")).asString());
  EXPECT_EQ(t, Value(t).asTime());
  EXPECT_EQ(1u, Value(Array{Value(1)}).asArray().size());
  EXPECT_EQ(1u, Value(Table{{"k", Value(1)}}).asTable().count("k"));
}

// Getters do not convert: an integer is not widened to a double, and the text "1" is not read as
// anything else.
TEST(TomlValueTest, GetterOfAnotherTypeIsAProgrammingError) {
  EXPECT_THROW(Value(1).asString(), std::logic_error);
  EXPECT_THROW(Value().asBool(), std::logic_error);
  EXPECT_THROW(Value(1).asDouble(), std::logic_error);
  EXPECT_THROW(Value("1").asTable(), std::logic_error);
}

TEST(TomlValueTest, CopiesAreDeep) {
  Value original(Table{{"list", Value(Array{Value(Table{{"k", Value("v")}})})}});
  Value copy = original;
  // Changes a table inside an array inside a table, so a copy that shared any of these levels
  // would alter the original too.
  copy.find("list")->asArray()[0].setChild("k", Value("changed"));
  copy.find("list")->push(Value(Table()));
  EXPECT_EQ("{list=[{k=\"v\"}]}", describe(original));
  EXPECT_EQ("{list=[{k=\"changed\"},{}]}", describe(copy));

  Value assigned(5);
  assigned = original;
  EXPECT_EQ(original, assigned);
  assigned = assigned;  // self-assignment keeps the value
  EXPECT_EQ(original, assigned);
}

// Both moves must reset the source to null, and the assignment must also discard the array that
// the target held.
TEST(TomlValueTest, MoveLeavesTheSourceNull) {
  Value source(std::string("payload"));
  Value target(std::move(source));
  EXPECT_FALSE(source.valid());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ("payload", target.asString());
  Value other(Array{Value(1)});
  other = std::move(target);
  EXPECT_FALSE(target.valid());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ("payload", other.asString());
}

TEST(TomlValueTest, PushAppendsToArraysOnly) {
  Value array{Array()};
  // The returned pointer leads to the element now stored in the array.
  EXPECT_EQ(3, array.push(Value(3))->asInt());
  EXPECT_EQ("[3]", describe(array));
  try {
    Value(Table()).push(Value(1));
    // Reached only if nothing was thrown; without it the test would pass silently.
    FAIL() << "push on a table";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("type must be array to do push(Value).", e.what());
  }
}

TEST(TomlValueTest, SetChildSetsOrReplacesTableEntriesOnly) {
  Value table{Table()};
  table.setChild("a", Value(1));
  // The second call replaces the value even though its type changes from integer to string.
  EXPECT_EQ("x", table.setChild("a", Value("x"))->asString());
  EXPECT_EQ("{a=\"x\"}", describe(table));
  try {
    Value(Array()).setChild("a", Value(1));
    FAIL() << "setChild on an array";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("type must be table to do set(key, v).", e.what());
  }
}

class TomlFindTest : public ::testing::Test {
 protected:
  // One key contains a dot and one contains blanks, so neither can be reached by an unquoted path.
  Value root_{Table{{"a", Value(Table{{"b", Value(1)}, {"c.d", Value(2)}})},
                    {"n", Value(5)},
                    {"key with space", Value(3)}}};
};

TEST_F(TomlFindTest, DottedPathWalksIntoTables) {
  ASSERT_NE(nullptr, root_.find("a.b"));
  EXPECT_EQ(1, root_.find("a.b")->asInt());
  // Blanks around a dot or at the ends of a path are ignored, as in a table header.
  EXPECT_EQ(1, root_.find(" a . b ")->asInt());
  EXPECT_TRUE(root_.find("a")->isTable());
}

TEST_F(TomlFindTest, QuotedKeysAreReadAsInTheFile) {
  EXPECT_EQ(2, root_.find("a.\"c.d\"")->asInt());
  EXPECT_EQ(2, root_.find("a.'c.d'")->asInt());
  EXPECT_EQ(3, root_.find("\"key with space\"")->asInt());
}

TEST_F(TomlFindTest, AbsentOrUnreachableValuesAreNull) {
  EXPECT_EQ(nullptr, root_.find("a.x"));
  EXPECT_EQ(nullptr, root_.find("n.b"));  // n is not a table
  EXPECT_EQ(nullptr, root_.find("a.b.c"));
  EXPECT_EQ(nullptr, Value(5).find("a"));
  // Malformed paths get the same null as absent keys, so a caller of find cannot tell the two
  // apart.
  for (const char* malformed : {"", "a.", ".a", "a..b", "a b", "a.\"b", "a=b"}) {
    EXPECT_EQ(nullptr, root_.find(malformed)) << malformed;
  }
}

TEST(TomlEnsureValueTest, CreatesMissingTablesAndKeepsExistingValues) {
  Value root(Table{{"a", Value(Table{{"n", Value(1)}})}});
  Value* created = root.ensureValue("a.b.\"c d\"");
  ASSERT_TRUE(created->isTable());
  created->setChild("x", Value(true));
  EXPECT_EQ("{a={b={c d={x=true}},n=1}}", describe(root));
  // An existing value at the end of the path is returned whatever its type; only stepping through
  // a non-table is refused.
  EXPECT_EQ(1, root.ensureValue("a.n")->asInt());
  // The other quote style names the same key, so the table made earlier is found again and not
  // replaced.
  EXPECT_EQ(created, root.ensureValue("a.b.'c d'"));
}

TEST(TomlEnsureValueTest, RefusesNonTablesAndMalformedPaths) {
  Value root(Table{{"n", Value(1)}});
  // Turns the outcome into text, so that a call that does not throw shows up as a mismatch.
  const auto message = [&](const std::string& path) -> std::string {
    try {
      root.ensureValue(path);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "no exception";
  };
  EXPECT_EQ("encountered non table value", message("n.x"));
  EXPECT_EQ("invalid key", message("a..b"));
  EXPECT_EQ("invalid key", message(""));
  EXPECT_THROW(Value(Array()).ensureValue("a"), std::runtime_error);
  // The refused calls must leave no half-built tables behind.
  EXPECT_EQ("{n=1}", describe(root));
}

}  // namespace
}  // namespace toml
