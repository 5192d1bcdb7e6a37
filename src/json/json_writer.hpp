/*
 * Turns a value into JSON text, choosing the form from its static type at compile time. `to_json`
 * creates the string and `write` appends to it, recursing into optionals, vector elements and
 * record fields, so all nesting levels share one buffer. Nothing is cleared on the way: text
 * already in `out` stays in front.
 */
#pragma once
// Compact JSON writing, generic over described types: keys in declaration order, no blanks;
// only '"', '\\' and control characters escaped ("/" and non-ASCII written raw).
#include <boost/mp11/algorithm.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/describe.hpp"

namespace kelmora::json {

void write_string(std::string& out, std::string_view text);
void write_int(std::string& out, std::int64_t value);
void write_uint(std::string& out, std::uint64_t value);
// `"name":`, for a field of a described record (its names need no escaping).
inline void write_key(std::string& out, const char* name) {
    out += '"';
    out += name;
    out += "\":";
}

template <class T>
void write(std::string& out, const T& value);

namespace detail {
template <class T>
struct is_vector : std::false_type {};
// Matches the default allocator only; a vector with another one falls through to the record branch
// of `write`.
template <class U>
struct is_vector<std::vector<U>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class U>
struct is_optional<std::optional<U>> : std::true_type {};
}  // namespace detail

template <class T>
void write(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        write_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        // Tested before the integer branches: bool is an unsigned integral type and would come out
        // as 1 or 0.
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        write_int(out, value);
    } else if constexpr (std::is_integral_v<T>) {
        write_uint(out, value);
    } else if constexpr (detail::is_optional<T>::value) {
        // An empty optional field keeps its key, as in `{"a":1,"b":null}`.
        if (value)
            write(out, *value);
        else
            out += "null";
    } else if constexpr (detail::is_vector<T>::value) {
        out += '[';
        bool first = true;
        for (const auto& v : value) {
            if (!first) out += ',';
            first = false;
            write(out, v);
        }
        out += ']';
    } else {
        // Whatever matched no branch above must be described, or compilation stops here.
        static_assert(is_described<T>, "write: unsupported type");
        out += '{';
        bool first = true;
        // Each `d` is a descriptor object carrying the field's name and member pointer.
        boost::mp11::mp_for_each<Fields<T>>([&](auto d) {
            if (!first) out += ',';
            first = false;
            write_key(out, d.name);
            write(out, value.*d.pointer);
        });
        out += '}';
    }
}

template <class T>
std::string to_json(const T& value) {
    std::string out;
    // Only a starting capacity; longer output still grows the string.
    out.reserve(128);
    write(out, value);
    return out;
}

}  // namespace kelmora::json
