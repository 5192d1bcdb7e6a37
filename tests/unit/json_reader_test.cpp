/*
 * Drives the typed JSON reader through tables of bodies, each with the value or the exact error it
 * must give. Small described records serve as targets; check reads a body into one of them and
 * either writes the value back as JSON or compares the error's kind and full reason. The success
 * rows therefore depend on the writer as well. Reasons include the path to the value and a line
 * and column, so a change of wording or of position counting shows up here. The tables go from
 * accepted forms through numbers, types, fields and paths to malformed text and nesting depth.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json/json_reader_impl.hpp"
#include "json/json_writer.hpp"

namespace kelmora::json::reader_test {

struct Person {
    std::string name;
    std::int64_t age = 0;
};
// The order of the listed names matters. It gives the positions in the array form, so ["a",3] sets
// name and then age, and it decides which missing field is reported first: an empty object
// complains about name. The type's name appears in messages as "struct Person".
KELMORA_DESCRIBE(Person, (name, age))

struct Line {
    std::string uraian;
    std::int64_t volume = 0;
};
KELMORA_DESCRIBE(Line, (uraian, volume))

struct Transaksi {
    std::string no;
    std::int64_t ppn = 0;
    std::vector<Line> items;
};
// Holds a list of records, which makes paths with an index possible, such as items[0].volume.
KELMORA_DESCRIBE(Transaksi, (no, ppn, items))

struct Single {
    std::string nama;
};
// One field, so that the length message must use the singular "1 element".
KELMORA_DESCRIBE(Single, (nama))

struct Counter {
    std::uint64_t exp = 0;
};
// An unsigned field, whose range and "u64" wording differ from the signed ones.
KELMORA_DESCRIBE(Counter, (exp))

struct Outer {
    Person who;
    std::int64_t n = 0;
};
// A record directly inside a record, for dotted paths such as who.age.
KELMORA_DESCRIBE(Outer, (who, n))

struct Node {
    std::vector<Node> children;
};
// A type that contains itself, so typed values can nest to any depth a test asks for. Each level
// opens two brackets, one for the object and one for the list.
KELMORA_DESCRIBE(Node, (children))

namespace {

// Syntax means that the text breaks the expected form; Data means a readable value that does not
// fit the target type. Reading stops at the first problem, so a row tells which one is met first.
enum class Expect { Ok, Syntax, Data };

// For Ok rows `text` is the value written back as JSON; otherwise the exact reason.
struct Case {
    std::string body;
    Expect expect;
    std::string text;
};

// Runs every row against one target type. The ASSERT macros leave this function at the first row
// whose outcome is of the wrong sort, which skips the rest of that table but not later check calls
// in the same test. They must come before value() and error() are used, since a result holds only
// one of the two.
template <class T>
void check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("body: " + c.body);
        auto r = read<T>(c.body);
        if (c.expect == Expect::Ok) {
            ASSERT_TRUE(r.ok()) << r.error().reason;
            // Comparing the written form normalizes the input: {"age":1,"name":""} comes back with
            // name first and without the original spacing or escapes.
            EXPECT_EQ(to_json(r.value()), c.text);
        } else {
            ASSERT_FALSE(r.ok()) << to_json(r.value());
            // Ok was handled above, so whatever is not Syntax here is Data.
            EXPECT_EQ(r.error().kind,
                      c.expect == Expect::Syntax ? ReadError::Kind::Syntax : ReadError::Kind::Data);
            EXPECT_EQ(r.error().reason, c.text);
        }
    }
}

constexpr auto Ok = Expect::Ok;
constexpr auto Syntax = Expect::Syntax;
constexpr auto Data = Expect::Data;

TEST(JsonReader, AcceptsObjectAndArrayForms) {
    check<Person>({
        {R"({"name":"a","age":1})", Ok, R"({"name":"a","age":1})"},
        {R"({"age":1,"name":""})", Ok, R"({"name":"","age":1})"},
        {" \t\r\n{ \"name\" : \"a\" ,\n \"age\" : 2 } ", Ok, R"({"name":"a","age":2})"},
        {R"(["a",3])", Ok, R"({"name":"a","age":3})"},
        {R"([ "a" , 3 ])", Ok, R"({"name":"a","age":3})"},
        // Keys compare after unescaping, and letter case counts.
        {R"({"n\u0061me":"a","Name":5,"age":1})", Ok, R"({"name":"a","age":1})"},
        // Escapes decode; "/" and UTF-8 pass through.
        {R"({"name":"q\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00 é","age":1})", Ok,
         "{\"name\":\"q\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80 \xC3\xA9\",\"age\":1}"},
        // Whatever follows the first complete value is not looked at.
        {R"({"name":"a","age":1} trailing ][ "x)", Ok, R"({"name":"a","age":1})"},
        {R"({"name":"a","age":1}{)", Ok, R"({"name":"a","age":1})"},
        {R"(["a",1]])", Ok, R"({"name":"a","age":1})"},
    });
}

// Three ranges give three outcomes. Up to 9223372036854775807 the value fits; from there to
// 18446744073709551615 it is still an integer, but an invalid value for i64; beyond that it is
// read as floating point and so has the wrong type. "-0", "1.0" and "1e3" are floating point too,
// however whole they look. The column is that of the last byte read: 18 bytes precede the age, so
// a 19-digit number ends at 37. For a list or a map the opening bracket is not counted, hence 18.
TEST(JsonReader, IntegerEdges) {
    check<Person>({
        {R"({"name":"a","age":0})", Ok, R"({"name":"a","age":0})"},
        {R"({"name":"a","age":-1})", Ok, R"({"name":"a","age":-1})"},
        {R"({"name":"a","age":-9223372036854775808})", Ok,
         R"({"name":"a","age":-9223372036854775808})"},
        {R"({"name":"a","age":9223372036854775807})", Ok,
         R"({"name":"a","age":9223372036854775807})"},
        {R"({"name":"a","age":9223372036854775808})", Data,
         "age: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 37"},
        {R"({"name":"a","age":18446744073709551615})", Data,
         "age: invalid value: integer `18446744073709551615`, expected i64 at line 1 column 38"},
        {R"({"name":"a","age":18446744073709551616})", Data,
         "age: invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 "
         "column 38"},
        {R"({"name":"a","age":-9223372036854775809})", Data,
         "age: invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 "
         "column 38"},
        {R"({"name":"a","age":-0})", Data,
         "age: invalid type: floating point `-0.0`, expected i64 at line 1 column 20"},
        {R"({"name":"a","age":1.0})", Data,
         "age: invalid type: floating point `1.0`, expected i64 at line 1 column 21"},
        {R"({"name":"a","age":1e3})", Data,
         "age: invalid type: floating point `1000.0`, expected i64 at line 1 column 21"},
        {R"({"name":"a","age":1.5})", Data,
         "age: invalid type: floating point `1.5`, expected i64 at line 1 column 21"},
        {R"({"name":"a","age":-2.5E-7})", Data,
         "age: invalid type: floating point `-2.5e-7`, expected i64 at line 1 column 25"},
        {R"({"name":"a","age":1e16})", Data,
         "age: invalid type: floating point `1e16`, expected i64 at line 1 column 22"},
        {R"({"name":"a","age":0.001})", Data,
         "age: invalid type: floating point `0.001`, expected i64 at line 1 column 23"},
        {R"({"name":"a","age":"12"})", Data,
         "age: invalid type: string \"12\", expected i64 at line 1 column 22"},
        {R"({"name":"a","age":true})", Data,
         "age: invalid type: boolean `true`, expected i64 at line 1 column 22"},
        {R"({"name":"a","age":null})", Data,
         "age: invalid type: null, expected i64 at line 1 column 22"},
        {R"({"name":"a","age":[1]})", Data,
         "age: invalid type: sequence, expected i64 at line 1 column 18"},
        {R"({"name":"a","age":{}})", Data,
         "age: invalid type: map, expected i64 at line 1 column 18"},
    });
}

// Beyond a double's range a number is still well-formed: it reads as an infinity, which no
// field type takes. Whole numbers of any length are read in one pass.
TEST(JsonReader, NumbersBeyondADoubleAreInfinities) {
    // 400 nines, far above the largest double of about 1.8e308. After the 18 bytes before the
    // value the number ends at column 418; with a minus sign and ".5" it ends at 421. By contrast,
    // a 1 with 308 zeros still fits and shows as 1e308. The row with exponent 99999999999 needs
    // care in the reader, as that exponent does not fit in 32 bits.
    const std::string huge = std::string(400, '9');
    check<Person>({
        {R"({"name":"a","age":1e400})", Data,
         "age: invalid type: floating point `inf`, expected i64 at line 1 column 23"},
        {R"({"name":"a","age":-1e400})", Data,
         "age: invalid type: floating point `-inf`, expected i64 at line 1 column 24"},
        {R"({"name":"a","age":2e308})", Data,
         "age: invalid type: floating point `inf`, expected i64 at line 1 column 23"},
        {R"({"name":"a","age":1e99999999999})", Data,
         "age: invalid type: floating point `inf`, expected i64 at line 1 column 31"},
        {R"({"name":"a","age":)" + huge + "}", Data,
         "age: invalid type: floating point `inf`, expected i64 at line 1 column 418"},
        {R"({"name":"a","age":-)" + huge + ".5}", Data,
         "age: invalid type: floating point `-inf`, expected i64 at line 1 column 421"},
        // A whole number a double can hold is shown like any other floating-point value.
        {R"({"name":"a","age":1)" + std::string(308, '0') + "}", Data,
         "age: invalid type: floating point `1e308`, expected i64 at line 1 column 327"},
        {R"({"name":1e400,"age":1})", Data,
         "name: invalid type: floating point `inf`, expected a string at line 1 column 13"},
        {"-" + huge, Data,
         "invalid type: floating point `-inf`, expected struct Person at line 1 column 401"},
        {"2e308", Data,
         "invalid type: floating point `inf`, expected struct Person at line 1 column 5"},
        {R"(["a",1e400])", Data,
         "1: invalid type: floating point `inf`, expected i64 at line 1 column 10"},
        // Under an undeclared key any well-formed number is skipped.
        {R"({"x":-1e400,"name":"a","y":)" + huge + R"(,"age":1})", Ok, R"({"name":"a","age":1})"},
    });
    // The refusal does not depend on the field's sign: u64 rejects an infinity just as i64 does.
    check<Counter>({
        {R"({"exp":1e400})", Data,
         "exp: invalid type: floating point `inf`, expected u64 at line 1 column 12"},
    });
    // The largest 64-bit value, refused for age, fits here. -1 is a proper integer outside the
    // range, so it is an invalid value and not an invalid type; one above the maximum turns into
    // floating point.
    check<Counter>({
        {R"({"exp":18446744073709551615})", Ok, R"({"exp":18446744073709551615})"},
        {R"({"exp":-1})", Data,
         "exp: invalid value: integer `-1`, expected u64 at line 1 column 9"},
        {R"({"exp":18446744073709551616})", Data,
         "exp: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 "
         "column 27"},
    });
}

TEST(JsonReader, RefusesValuesOfTheWrongType) {
    check<Person>({
        {"null", Data, "invalid type: null, expected struct Person at line 1 column 4"},
        {R"("x")", Data, "invalid type: string \"x\", expected struct Person at line 1 column 3"},
        {"5", Data, "invalid type: integer `5`, expected struct Person at line 1 column 1"},
        {" -7 ", Data, "invalid type: integer `-7`, expected struct Person at line 1 column 3"},
        {"false", Data, "invalid type: boolean `false`, expected struct Person at line 1 column 5"},
        {R"({"name":null,"age":1})", Data,
         "name: invalid type: null, expected a string at line 1 column 12"},
        {R"({"name":7,"age":1})", Data,
         "name: invalid type: integer `7`, expected a string at line 1 column 9"},
        {R"({"name":{},"age":1})", Data,
         "name: invalid type: map, expected a string at line 1 column 8"},
        {"{\n  \"name\": 5\n}", Data,
         "name: invalid type: integer `5`, expected a string at line 2 column 11"},
        // The offending text is quoted with escapes for quotes, backslashes and controls.
        {R"({"name":"a","age":"q\"\\\n\u0001\u007f\u00e9"})", Data,
         "age: invalid type: string \"q\\\"\\\\\\n\\u{1}\\u{7f}\xC3\xA9\", expected i64 at line 1 "
         "column 45"},
    });
}

TEST(JsonReader, RequiresEveryFieldOnceInTheOrderMet) {
    check<Person>({
        {R"({"name":"a"})", Data, "missing field `age` at line 1 column 12"},
        {R"({"age":1})", Data, "missing field `name` at line 1 column 9"},
        {"{ }", Data, "missing field `name` at line 1 column 3"},
        {R"({"name":"a","name":"b","age":1})", Data, "duplicate field `name` at line 1 column 18"},
        // A duplicate is met before the missing field; a bad value before both.
        {R"({"name":"a","name":"b"})", Data, "duplicate field `name` at line 1 column 18"},
        {R"({"name":5,"name":"b"})", Data,
         "name: invalid type: integer `5`, expected a string at line 1 column 9"},
        // Undeclared keys may repeat and hold anything at any depth.
        {R"({"x":{"y":[1,{"z":null}],"w":"\ud800"},"name":"a","x":1e999,"age":2,"x":[-0.5e+3]})",
         Ok, R"({"name":"a","age":2})"},
        {R"({"x":[1,}})", Syntax, "x: expected value at line 1 column 9"},
        {R"({"x":{"a" 1}})", Syntax, "x: expected `:` at line 1 column 11"},
        {R"({"x":{"a":1,}})", Syntax, "x: key must be a string at line 1 column 13"},
        {R"({"x":[1 2]})", Syntax, "x: expected `,` or `]` at line 1 column 9"},
        {R"({"x":{"a":1 "b":2}})", Syntax, "x: expected `,` or `}` at line 1 column 13"},
        {R"({"x":"abc)", Syntax, "x: EOF while parsing a string at line 1 column 9"},
        {R"({"x":[)", Syntax, "x: EOF while parsing a list at line 1 column 6"},
        {R"({"x":{"a":1)", Syntax, "x: EOF while parsing an object at line 1 column 11"},
        {R"({"x":01})", Syntax, "x: invalid number at line 1 column 7"},
        {R"({"x":-})", Syntax, "x: invalid number at line 1 column 7"},
        {R"({"x":nil})", Syntax, "x: expected ident at line 1 column 7"},
    });
}

// Too few and too many values are different kinds of error. ["a"] is Data, noticed at its closing
// bracket in column 5, whereas ["a",1,2] is Syntax, noticed at the first extra value in column 8.
// In this form the path shows the zero-based position instead of the field name, so a bad age is
// reported under "1".
TEST(JsonReader, ArrayFormCountsItsValues) {
    check<Person>({
        {R"(["a"])", Data,
         "invalid length 1, expected struct Person with 2 elements at line 1 "
         "column 5"},
        {"[]", Data, "invalid length 0, expected struct Person with 2 elements at line 1 column 2"},
        {R"(["a","b"])", Data, "1: invalid type: string \"b\", expected i64 at line 1 column 8"},
        {R"(["a",1,2])", Syntax, "trailing characters at line 1 column 8"},
        {R"(["a",1,])", Syntax, "trailing comma at line 1 column 8"},
        {R"(["a",])", Syntax, "trailing comma at line 1 column 6"},
        {R"(["a",1)", Syntax, "EOF while parsing a list at line 1 column 6"},
        {R"(["a" 1])", Syntax, "expected `,` or `]` at line 1 column 6"},
        {R"(["a", x)", Syntax, "1: expected value at line 1 column 7"},
        {R"([5,1])", Data, "0: invalid type: integer `5`, expected a string at line 1 column 2"},
    });
    // The same length rule for a single field: an empty list is refused and a list of one value is
    // accepted.
    check<Single>({
        {"[]", Data, "invalid length 0, expected struct Single with 1 element at line 1 column 2"},
        {R"(["a"])", Ok, R"({"nama":"a"})"},
    });
}

// The path grows by one step per level and follows the form of the input: the same volume is
// items[0].volume inside an object and 2[0].volume when the outer record is an array. Both forms
// may be mixed in one body, even between neighbouring list items. An error about a whole record,
// such as a missing field or a wrong length, carries the path of that record. A missing list is
// "missing field" in the object form but "invalid length 2" in the array form, and null does not
// count as an empty list.
TEST(JsonReader, NestedValuesCarryTheirPath) {
    check<Transaksi>({
        {R"({"no":"1","ppn":0,"items":[]})", Ok, R"({"no":"1","ppn":0,"items":[]})"},
        {R"(["1",-5,[["a",1],{"volume":2,"uraian":"b","id":"x"}]])", Ok,
         R"({"no":"1","ppn":-5,"items":[{"uraian":"a","volume":1},{"uraian":"b","volume":2}]})"},
        {R"({"no":"1","ppn":0,"items":null})", Data,
         "items: invalid type: null, expected a sequence at line 1 column 30"},
        {R"({"no":"1","ppn":0,"items":{}})", Data,
         "items: invalid type: map, expected a sequence at line 1 column 26"},
        {R"({"no":"1","ppn":0,"items":[{"uraian":"a","volume":1.5}]})", Data,
         "items[0].volume: invalid type: floating point `1.5`, expected i64 at line 1 column 53"},
        {R"({"no":"1","ppn":0,"items":[{"uraian":"a"}]})", Data,
         "items[0]: missing field `volume` at line 1 column 41"},
        {R"({"no":"1","ppn":0,"items":[5]})", Data,
         "items[0]: invalid type: integer `5`, expected struct Line at line 1 column 28"},
        {R"({"no":"1","ppn":0,"items":[["a"]]})", Data,
         "items[0]: invalid length 1, expected struct Line with 2 elements at line 1 column 32"},
        {R"({"no":"1","ppn":0,"items":[["a",1,2]]})", Syntax,
         "items[0]: trailing characters at line 1 column 35"},
        {R"({"no":"1","ppn":0,"items":[["a",1],]})", Syntax,
         "items: trailing comma at line 1 column 36"},
        {R"({"no":"1","ppn":0,"items":[["a",1] 2]})", Syntax,
         "items: expected `,` or `]` at line 1 column 36"},
        {R"({"no":"1","ppn":0,"items":[["a",1]})", Syntax,
         "items: expected `,` or `]` at line 1 column 35"},
        {R"(["1",0,[{"uraian":"a","volume":"v"}]])", Data,
         "2[0].volume: invalid type: string \"v\", expected i64 at line 1 column 34"},
        {R"(["1",0,[["a",1],["b"]]])", Data,
         "2[1]: invalid length 1, expected struct Line with 2 elements at line 1 column 21"},
        {R"(["1","x",[]])", Data, "1: invalid type: string \"x\", expected i64 at line 1 column 8"},
        {R"(["1",0,[],4])", Syntax, "trailing characters at line 1 column 11"},
        {R"(["1",0])", Data,
         "invalid length 2, expected struct Transaksi with 3 elements at line 1 column 7"},
        {R"({"ppn":0,"no":"1"})", Data, "missing field `items` at line 1 column 18"},
    });
    // A record held directly adds its name and a dot, without an index. A missing age is reported
    // under "who", a wrong one under "who.age".
    check<Outer>({
        {R"({"who":["a",1],"n":1})", Ok, R"({"who":{"name":"a","age":1},"n":1})"},
        {R"({"who":{"name":"a"},"n":1})", Data, "who: missing field `age` at line 1 column 19"},
        {R"({"who":{"name":"a","age":"1"},"n":1})", Data,
         "who.age: invalid type: string \"1\", expected i64 at line 1 column 28"},
        {R"([{"name":"a","age":1},1.5])", Data,
         "1: invalid type: floating point `1.5`, expected i64 at line 1 column 25"},
    });
}

TEST(JsonReader, RefusesMalformedJson) {
    check<Person>({
        {"", Syntax, "EOF while parsing a value at line 1 column 0"},
        {"  \n ", Syntax, "EOF while parsing a value at line 2 column 1"},
        {"{", Syntax, "EOF while parsing an object at line 1 column 1"},
        {"[", Syntax, "EOF while parsing a list at line 1 column 1"},
        {"nul", Syntax, "EOF while parsing a value at line 1 column 3"},
        {"x", Syntax, "expected value at line 1 column 1"},
        {R"({"name":"a","age":1)", Syntax, "EOF while parsing an object at line 1 column 19"},
        {R"({"name":"a",)", Syntax, "EOF while parsing a value at line 1 column 12"},
        {R"({"name")", Syntax, "EOF while parsing an object at line 1 column 7"},
        {R"({"name":)", Syntax, "name: EOF while parsing a value at line 1 column 8"},
        {R"({"name":"ab)", Syntax, "name: EOF while parsing a string at line 1 column 11"},
        {R"({"name":"a","age":tru})", Syntax, "age: expected ident at line 1 column 22"},
        {R"({"name" "a"})", Syntax, "expected `:` at line 1 column 9"},
        {R"({"name":"a" "age":1})", Syntax, "expected `,` or `}` at line 1 column 13"},
        {R"({"name":"a",})", Syntax, "trailing comma at line 1 column 13"},
        {R"({1:2})", Syntax, "key must be a string at line 1 column 2"},
        {R"({,"name":"a"})", Syntax, "key must be a string at line 1 column 2"},
        {R"({"name":"a\q"})", Syntax, "name: invalid escape at line 1 column 12"},
        {R"({"name":"\u12"})", Syntax, "name: invalid escape at line 1 column 14"},
        {R"({"name":"\u12)", Syntax, "name: EOF while parsing a string at line 1 column 13"},
        {R"({"name":"\udc00"})", Syntax,
         "name: lone leading surrogate in hex escape at line 1 column 15"},
        {R"({"name":"\ud800\u0041"})", Syntax,
         "name: lone leading surrogate in hex escape at line 1 column 21"},
        {R"({"name":"\ud800x"})", Syntax, "name: unexpected end of hex escape at line 1 column 16"},
        {"{\"name\":\"a\x01\"}", Syntax,
         "name: control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 11"},
        {"{\"name\":\"\xFF\"}", Syntax, "name: invalid unicode code point at line 1 column 11"},
        {"{\"na\xC0\xAFme\":1}", Syntax, "invalid unicode code point at line 1 column 9"},
        {R"({"name":01})", Syntax, "name: invalid number at line 1 column 10"},
        {R"({"age":-})", Syntax, "age: invalid number at line 1 column 9"},
        {R"({"age":1.})", Syntax, "age: invalid number at line 1 column 10"},
        {R"({"age":1.)", Syntax, "age: EOF while parsing a value at line 1 column 9"},
        {R"({"age":1e})", Syntax, "age: invalid number at line 1 column 10"},
        {R"({"age":x})", Syntax, "age: expected value at line 1 column 8"},
    });
}

// Builds nested Node objects, the innermost with an empty list: two levels give
// {"children":[{"children":[]}]}. Each level adds 13 characters on the way in, a figure the
// expected column below depends on. Zero levels give an empty string, which is not a JSON value.
std::string nested_nodes(int levels) {
    std::string body;
    for (int i = 0; i < levels; ++i) body += R"({"children":[)";
    for (int i = 0; i < levels; ++i) body += "]}";
    return body;
}

TEST(JsonReader, LimitsTheNestingOfTypedValuesOnly) {
    EXPECT_TRUE(read<Node>(nested_nodes(63)).ok());  // 126 open brackets

    // One level more makes 128 open brackets. The 64th object is still entered; its list is the
    // 128th bracket and is refused. That bracket is at 64 * 13 = 832, the column expected below.
    auto deep = read<Node>(nested_nodes(64));
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().kind, ReadError::Kind::Syntax);
    std::string path = "children";
    // Starts at 1 because the outermost "children" has no index in front of it. The finished path
    // names the field 64 times, with 63 indexes between.
    for (int i = 1; i < 64; ++i) path += "[0].children";
    EXPECT_EQ(deep.error().reason, path + ": recursion limit exceeded at line 1 column 832");

    // Skipped values may nest without limit.
    std::string skipped =
        R"({"x":)" + std::string(5000, '[') + std::string(5000, ']') + R"(,"children":[]})";
    // The 5000 nested arrays under "x" go far past the depth refused above, so skipped brackets
    // cannot share the count used for typed values.
    EXPECT_TRUE(read<Node>(skipped).ok());
}

}  // namespace
}  // namespace kelmora::json::reader_test
