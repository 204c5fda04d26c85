#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "args/args.hpp"

namespace romaudit::args::test {
namespace {

using K = ArgValueType::Kind;
using Decls = std::vector<std::pair<std::string, ArgValueType>>;
using Items = std::vector<std::string>;

std::expected<ParsedArguments, ArgError> run(const Decls& decls, const Items& items) {
  ArgumentSet set;
  for (const auto& [name, type] : decls) set.declare(name, type);
  return std::move(set).parse(items);
}

std::string error_text(const Decls& decls, const Items& items) {
  auto parsed = run(decls, items);
  return parsed ? std::string("<parsed>") : parsed.error().text();
}

// Joins by appending: `"literal" + std::string` trips a false -Wrestrict in g++ 12.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out.append(part);
  return out;
}

const Decls kDriver = {{"dat", {K::String}}, {"input", {K::String}}, {"output", {K::String}}};

TEST(ArgValueTypeText, NamesAndCounts) {
  const std::vector<std::pair<ArgValueType, std::string>> cases = {
      {{K::Boolean}, "Boolean"},
      {{K::BooleanArray, 2}, "BooleanArray(2)"},
      {{K::Integer}, "Integer"},
      {{K::IntegerArray, 3}, "IntegerArray(3)"},
      {{K::UInteger}, "UInteger"},
      {{K::UIntegerArray, 0}, "UIntegerArray(0)"},
      {{K::Float}, "Float"},
      {{K::FloatArray, 18446744073709551615u}, "FloatArray(18446744073709551615)"},
      {{K::String}, "String"},
      {{K::StringArray, 10}, "StringArray(10)"},
  };
  for (const auto& [type, text] : cases) EXPECT_EQ(type.text(), text);
}

// Every error a command line or a declaration can end with, and its exact text.
TEST(ArgErrors, Texts) {
  const Decls ints = {{"n", {K::Integer}}, {"u", {K::UInteger}}, {"f", {K::Float}}};
  const Decls arrays = {
      {"xs", {K::IntegerArray, 3}}, {"b", {K::BooleanArray, 2}}, {"z", {K::StringArray, 0}}};
  struct Case {
    Decls decls;
    Items items;
    std::string text;
  };
  const std::vector<Case> cases = {
      {kDriver, {"---dat", "a.dat"}, "Unknown argument -dat."},
      {kDriver, {"-dat=a.dat"}, "Unknown argument dat=a.dat."},
      {kDriver, {"--verbose"}, "Unknown argument verbose."},
      {kDriver, {"-DAT", "a.dat"}, "Unknown argument DAT."},
      {kDriver, {"-"}, "Unknown argument ."},
      {kDriver, {"--"}, "Unknown argument ."},
      {kDriver, {"x", "-dat", "a", "-bogus", "-dat"}, "Unknown argument bogus."},
      {kDriver, {"-dat"}, "Missing String parameter value for argument 'dat'."},
      {kDriver, {"-dat", "a", "-dat", "b"}, "Argument 'dat' has already been assigned a value."},
      // The value is read before the repeat is noticed.
      {kDriver, {"-dat", "a", "-dat"}, "Missing String parameter value for argument 'dat'."},
      {ints, {"-n", "a", "-n", "5x"}, "Expected Integer value for argument 'n' but found 'a'."},
      {ints, {"-n", "5", "-n", "5x"}, "Expected Integer value for argument 'n' but found '5x'."},
      {ints, {"-n", ""}, "Expected Integer value for argument 'n' but found ''."},
      {ints, {"-n"}, "Missing Integer parameter value for argument 'n'."},
      {ints, {"-u", "-5"}, "Expected UInteger value for argument 'u' but found '-5'."},
      {ints, {"-u"}, "Missing UInteger parameter value for argument 'u'."},
      {ints, {"-f", "1e"}, "Expected Float value for argument 'f' but found '1e'."},
      {ints, {"-f"}, "Missing Float parameter value for argument 'f'."},
      {arrays, {"-xs", "1", "2"}, "Missing IntegerArray(3) parameter value for argument 'xs'."},
      {arrays,
       {"-xs", "1", "a", "3"},
       "Expected IntegerArray(3) value for argument 'xs' but found 'a'."},
      {arrays, {"-b", "1", "0"}, "Expected BooleanArray(2) value for argument 'b' but found '1'."},
      {arrays,
       {"-b", "true", "False"},
       "Expected BooleanArray(2) value for argument 'b' but found 'False'."},
      {arrays, {"-z", "-z"}, "Argument 'z' has already been assigned a value."},
      // Texts are inserted as they are: quotes and non-ASCII included.
      {{{"n'é", {K::Integer}}},
       {"--n'é", "it's"},
       "Expected Integer value for argument 'n'é' but found 'it's'."},
      {{{"dat", {K::String}}, {"dat", {K::Integer}}},
       {"-dat", "x"},
       "Argument 'dat' has already been declared."},
      {{{"-x", {K::String}}},
       {},
       "'-x' is not a valid argument name. Argument names must not begin with a dash or contain "
       "any whitespace or control characters."},
      {{{"a b", {K::Boolean}}},
       {},
       "'a b' is not a valid argument name. Argument names must not begin with a dash or contain "
       "any whitespace or control characters."},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& item : c.items) joined += "[" + item + "]";
    EXPECT_EQ(error_text(c.decls, c.items), c.text) << joined;
  }
}

TEST(ArgErrors, CarryTheirFields) {
  auto parsed = run({{"xs", {K::IntegerArray, 3}}}, {"--xs", "1", "-x", "3"});
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind, ArgError::Kind::InvalidValue);
  EXPECT_EQ(parsed.error().value_type, (ArgValueType{K::IntegerArray, 3}));
  EXPECT_EQ(parsed.error().name, "xs");
  EXPECT_EQ(parsed.error().found, "-x");
}

TEST(ArgParse, StringsAndPositionals) {
  struct Case {
    Items items;
    std::optional<std::string> dat;
    std::optional<std::string> input;
    Items positionals;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt, {}},
      {{"-dat", "a.dat"}, "a.dat", std::nullopt, {}},
      {{"--dat", "a.dat"}, "a.dat", std::nullopt, {}},
      {{"-dat", "-input"}, "-input", std::nullopt, {}},
      {{"-dat", ""}, "", std::nullopt, {}},
      {{"x", "-dat", "a", "", "y"}, "a", std::nullopt, {"x", "", "y"}},
      {{"--input", "--", "-dat", "-", "z"}, "-", "--", {"z"}},
  };
  for (const auto& c : cases) {
    auto parsed = run(kDriver, c.items);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->get_string("dat"), c.dat);
    EXPECT_EQ(parsed->get_string("input"), c.input);
    EXPECT_FALSE(parsed->get_string("output"));
    EXPECT_FALSE(parsed->get_string("never"));
    EXPECT_EQ(parsed->positionals(), c.positionals);
  }
}

TEST(ArgParse, EmptyNameCanBeDeclared) {
  auto parsed = run({{"", {K::String}}}, {"-", "a", "x"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->get_string(""), "a");
  EXPECT_EQ(parsed->positionals(), Items{"x"});
  EXPECT_EQ(error_text({{"", {K::String}}}, {"-", "a", "--", "b"}),
            "Argument '' has already been assigned a value.");
}

// A name lives only in the table of its declared kind.
TEST(ArgParse, GettersSeeOnlyTheirKind) {
  const Decls decls = {{"b", {K::Boolean}},          {"n", {K::Integer}},
                       {"u", {K::UInteger}},         {"f", {K::Float}},
                       {"s", {K::String}},           {"ba", {K::BooleanArray, 1}},
                       {"na", {K::IntegerArray, 1}}, {"ua", {K::UIntegerArray, 1}},
                       {"fa", {K::FloatArray, 1}},   {"sa", {K::StringArray, 1}}};
  auto parsed = run(decls, {"-b", "-n", "1", "-u", "2", "-f", "3", "-s", "4", "-ba", "false", "-na",
                            "5", "-ua", "6", "-fa", "7", "-sa", "8"});
  ASSERT_TRUE(parsed) << parsed.error().text();
  const ParsedArguments& p = *parsed;
  EXPECT_EQ(p.get_boolean("b"), true);
  EXPECT_EQ(p.get_integer("n"), 1);
  EXPECT_EQ(p.get_uinteger("u"), 2u);
  EXPECT_EQ(p.get_float("f"), 3.0);
  EXPECT_EQ(p.get_string("s"), "4");
  ASSERT_TRUE(p.get_boolean_array("ba"));
  EXPECT_EQ(*p.get_boolean_array("ba"), std::vector<bool>{false});
  ASSERT_TRUE(p.get_integer_array("na"));
  EXPECT_EQ(*p.get_integer_array("na"), std::vector<std::int64_t>{5});
  ASSERT_TRUE(p.get_uinteger_array("ua"));
  EXPECT_EQ(*p.get_uinteger_array("ua"), std::vector<std::uint64_t>{6});
  ASSERT_TRUE(p.get_float_array("fa"));
  EXPECT_EQ(*p.get_float_array("fa"), std::vector<double>{7.0});
  ASSERT_TRUE(p.get_string_array("sa"));
  EXPECT_EQ(*p.get_string_array("sa"), Items{"8"});
  EXPECT_TRUE(p.positionals().empty());

  for (const char* name : {"b", "n", "u", "f", "ba", "na", "ua", "fa", "sa", "zz"}) {
    EXPECT_FALSE(p.get_string(name)) << name;
    EXPECT_FALSE(p.get_string_array(name == std::string("sa") ? "s" : name)) << name;
  }
  EXPECT_FALSE(p.get_integer("u"));
  EXPECT_FALSE(p.get_uinteger("n"));
  EXPECT_FALSE(p.get_boolean("ba"));
  EXPECT_FALSE(p.get_float("fa"));
  EXPECT_FALSE(p.get_integer_array("ua"));
  EXPECT_FALSE(p.get_uinteger_array("na"));
  EXPECT_FALSE(p.get_float_array("f"));
  EXPECT_FALSE(p.get_boolean_array("b"));

  auto nothing = run(decls, {});
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(nothing->get_boolean("b"));
  EXPECT_FALSE(nothing->get_integer_array("na"));
}

TEST(ArgParse, BooleanLooksAheadForExactWords) {
  struct Case {
    Items items;
    std::optional<bool> value;
    Items positionals;
  };
  const std::vector<Case> cases = {
      {{"-v"}, true, {}},
      {{"-v", "false"}, false, {}},
      {{"-v", "true"}, true, {}},
      {{"-v", "False"}, true, {"False"}},
      {{"-v", "TRUE"}, true, {"TRUE"}},
      {{"-v", "0"}, true, {"0"}},
      {{"-v", ""}, true, {""}},
      {{"-v", "-s", "x"}, true, {}},
      {{"-s", "false", "-v", "false", "true"}, false, {"true"}},
  };
  for (const auto& c : cases) {
    auto parsed = run({{"v", {K::Boolean}}, {"s", {K::String}}}, c.items);
    ASSERT_TRUE(parsed) << parsed.error().text();
    EXPECT_EQ(parsed->get_boolean("v"), c.value) << c.items.size();
    EXPECT_EQ(parsed->positionals(), c.positionals);
  }
  EXPECT_EQ(error_text({{"v", {K::Boolean}}}, {"-v", "-v"}),
            "Argument 'v' has already been assigned a value.");
  EXPECT_EQ(error_text({{"v", {K::Boolean}}}, {"-v", "false", "--v", "true"}),
            "Argument 'v' has already been assigned a value.");
}

TEST(ArgParse, ArraysTakeExactlyCountItems) {
  const Decls decls = {{"xs", {K::IntegerArray, 3}},
                       {"ss", {K::StringArray, 2}},
                       {"e", {K::FloatArray, 0}},
                       {"us", {K::UIntegerArray, 2}}};
  auto parsed = run(decls, {"-xs", "-1", "-2", "-3", "-ss", "-e", "", "-e", "p", "--us", "0",
                            "+18446744073709551615"});
  ASSERT_TRUE(parsed) << parsed.error().text();
  ASSERT_TRUE(parsed->get_integer_array("xs"));
  EXPECT_EQ(*parsed->get_integer_array("xs"), (std::vector<std::int64_t>{-1, -2, -3}));
  ASSERT_TRUE(parsed->get_string_array("ss"));
  EXPECT_EQ(*parsed->get_string_array("ss"), (Items{"-e", ""}));
  ASSERT_TRUE(parsed->get_float_array("e"));
  EXPECT_TRUE(parsed->get_float_array("e")->empty());
  ASSERT_TRUE(parsed->get_uinteger_array("us"));
  EXPECT_EQ(*parsed->get_uinteger_array("us"),
            (std::vector<std::uint64_t>{0, 18446744073709551615u}));
  EXPECT_EQ(parsed->positionals(), Items{"p"});

  // A count far beyond the command line fails cleanly instead of allocating it.
  EXPECT_EQ(error_text({{"big", {K::StringArray, 18446744073709551615u}}}, {"-big", "a", "b"}),
            "Missing StringArray(18446744073709551615) parameter value for argument 'big'.");
}

TEST(ArgConvert, Integers) {
  struct Case {
    std::string item;
    std::optional<std::int64_t> value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"-5", -5},
      {"+5", 5},
      {"007", 7},
      {"-0", 0},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"+0009223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"5x", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"1,000", std::nullopt},
      {"1_000", std::nullopt},
      {"--5", std::nullopt},
      {"+-5", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"\xd9\xa5", std::nullopt},  // ARABIC-INDIC DIGIT FIVE
  };
  for (const auto& c : cases) {
    auto parsed = run({{"n", {K::Integer}}}, {"-n", c.item});
    if (c.value) {
      ASSERT_TRUE(parsed) << c.item << ": " << parsed.error().text();
      EXPECT_EQ(parsed->get_integer("n"), c.value) << c.item;
    } else {
      ASSERT_FALSE(parsed) << c.item;
      EXPECT_EQ(parsed.error().kind, ArgError::Kind::InvalidValue) << c.item;
      EXPECT_EQ(parsed.error().found, c.item);
    }
  }
}

TEST(ArgConvert, UnsignedIntegers) {
  struct Case {
    std::string item;
    std::optional<std::uint64_t> value;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"+7", 7},
      {"0018446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"18446744073709551620", std::nullopt},
      {"-0", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = run({{"u", {K::UInteger}}}, {"-u", c.item});
    if (c.value) {
      ASSERT_TRUE(parsed) << c.item << ": " << parsed.error().text();
      EXPECT_EQ(parsed->get_uinteger("u"), c.value) << c.item;
    } else {
      ASSERT_FALSE(parsed) << c.item;
      EXPECT_EQ(parsed.error().kind, ArgError::Kind::InvalidValue) << c.item;
    }
  }
}

TEST(ArgConvert, Floats) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();
  const std::string zeros(400, '0');
  struct Case {
    std::string item;
    std::optional<double> value;  // compared bit for bit, so the sign of zero counts
  };
  const std::vector<Case> cases = {
      {".5", 0.5},
      {"5.", 5.0},
      {"5", 5.0},
      {"+5.25", 5.25},
      {"-0", -0.0},
      {"0.000", 0.0},
      {"1E3", 1000.0},
      {"1e+3", 1000.0},
      {"25e-1", 2.5},
      {"0.1", 0.1},
      // Halfway between two doubles: ties go to the even one.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740995", 9007199254740996.0},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},
      {"4.9e-324", kMinSubnormal},
      {"2.4703282292062328e-324", kMinSubnormal},
      // Beyond the finite range: infinity; below the smallest: zero; sign kept.
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1.7976931348623159e308", kInf},
      {cat({"1", zeros}), kInf},
      {cat({"0.", zeros, "1"}), 0.0},
      {cat({"0.", zeros, "1e500"}), 1e99},
      {cat({"0.", zeros, "1e70"}), 0.0},
      {cat({"1", zeros, "e-50"}), kInf},
      {"0.001e311", 1e308},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"2.4703282292062327e-324", 0.0},
      {"1000e-327", 0.0},
      {"0.0001e99999999999999999999", kInf},
      {"-12345e-99999999999999999999", -0.0},
      {"0e99999999999999999999", 0.0},
      {"inf", kInf},
      {"-INF", -kInf},
      {"+Infinity", kInf},
      {"-iNfInItY", -kInf},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {".", std::nullopt},
      {"-.", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"e5", std::nullopt},
      {".e5", std::nullopt},
      {"1.2.3", std::nullopt},
      {"1e5.0", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {"0x1p3", std::nullopt},
      {"1d", std::nullopt},
      {"infin", std::nullopt},
      {"infinityy", std::nullopt},
      {"nan(1)", std::nullopt},
      {"nanq", std::nullopt},
      {"--1", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = run({{"f", {K::Float}}}, {"-f", c.item});
    if (c.value) {
      ASSERT_TRUE(parsed) << c.item << ": " << parsed.error().text();
      ASSERT_TRUE(parsed->get_float("f"));
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*parsed->get_float("f")),
                std::bit_cast<std::uint64_t>(*c.value))
          << c.item << " gave " << *parsed->get_float("f");
    } else {
      ASSERT_FALSE(parsed) << c.item;
      EXPECT_EQ(parsed.error().text(),
                cat({"Expected Float value for argument 'f' but found '", c.item, "'."}));
    }
  }
}

TEST(ArgConvert, NanKeepsItsSign) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"NaN", false}, {"nan", false}, {"+NAN", false}, {"-nan", true}, {"-NaN", true}};
  for (const auto& [item, negative] : cases) {
    auto parsed = run({{"fs", {K::FloatArray, 1}}}, {"-fs", item});
    ASSERT_TRUE(parsed) << item;
    const double value = parsed->get_float_array("fs")->at(0);
    EXPECT_TRUE(std::isnan(value)) << item;
    EXPECT_EQ(std::signbit(value), negative) << item;
  }
}

TEST(ArgNames, Rule) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"dat", true},
      {"x-y", true},
      {"x-", true},
      {"\xe2\x80\x90x", true},  // U+2010 HYPHEN: only the ASCII dash is refused
      {"\xe2\x88\x92x", true},  // U+2212 MINUS SIGN
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xae", true},
      {"\xe2\x80\x8b", true},  // U+200B is not White_Space
      {"-x", false},
      {"-", false},
      {"--x", false},
      {"a b", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"a\x1f", false},
      {"a\x7f", false},
      {"\x0b", false},
      {"\xc2\x80", false},  // U+0080
      {"\xc2\x85", false},  // U+0085
      {"\xc2\x9f", false},  // U+009F
      {"a\xc2\xa0"
       "b",
       false},                  // U+00A0
      {"\xe1\x9a\x80", false},  // U+1680
      {"\xe2\x80\x80", false},  // U+2000
      {"\xe2\x80\x8a", false},  // U+200A
      {"\xe2\x80\xa8", false},  // U+2028
      {"\xe2\x80\xa9", false},  // U+2029
      {"\xe2\x80\xaf", false},  // U+202F
      {"\xe2\x81\x9f", false},  // U+205F
      {"\xe3\x80\x80", false},  // U+3000
      {"\xc2\xa1", true},       // U+00A1, just past the C1 controls
      {"a\xff", false},         // not UTF-8
      {"\xc0\xa0", false},      // overlong U+0020
      {"\xed\xa0\x80", false},  // surrogate
      {"\xe2\x80", false},      // truncated
  };
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(is_valid_name(name), valid) << testing::PrintToString(name);
    auto parsed = run({{name, {K::String}}}, {});
    EXPECT_EQ(parsed.has_value(), valid) << testing::PrintToString(name);
    if (!valid) {
      EXPECT_EQ(parsed.error().kind, ArgError::Kind::InvalidName);
    }
  }
}

TEST(ArgDeclare, FirstPendingErrorIsKept) {
  struct Case {
    Decls decls;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{{"a", {K::String}}, {"a", {K::Integer}}, {"-b", {K::String}}},
       "Argument 'a' has already been declared."},
      {{{"-b", {K::String}}, {"a", {K::String}}, {"a", {K::String}}},
       "'-b' is not a valid argument name. Argument names must not begin with a dash or "
       "contain any whitespace or control characters."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.decls, {"-a", "x"}), c.text);

  // The earlier declaration of a repeated name stays as it was.
  ArgumentSet set;
  set.declare("a", {K::String}).declare("a", {K::Integer});
  auto parsed = std::move(set).parse(Items{"-a", "x"});
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind, ArgError::Kind::AlreadyDeclared);
}

TEST(ArgParse, ProcessCommandLineIsNotReadWhenDeclaringFailed) {
  ArgumentSet set;
  set.declare("dat", {K::String}).declare("dat", {K::String});
  auto parsed = std::move(set).parse();
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().text(), "Argument 'dat' has already been declared.");
}

TEST(ArgParse, ConsumesTheSet) {
  ArgumentSet set;
  set.declare("dat", {K::String});
  ASSERT_TRUE(std::move(set).parse(Items{"-dat", "a"}));
  // NOLINTNEXTLINE(bugprone-use-after-move): checking what the move left behind.
  EXPECT_EQ(std::move(set).parse(Items{"-dat", "a"}).error().text(), "Unknown argument dat.");
}

}  // namespace
}  // namespace romaudit::args::test
