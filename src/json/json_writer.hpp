#pragma once
// Compact JSON writing, generic over described types: keys in declaration order, no blanks;
// only '"', '\\' and control characters escaped ("/" and non-ASCII written raw).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/mp11/algorithm.hpp>

#include "json/described.hpp"

namespace kelmora::json {

void write_string(std::string& out, std::string_view text);
void write_int(std::string& out, std::int64_t value);
void write_uint(std::string& out, std::uint64_t value);

template <class T>
void write(std::string& out, const T& value);

namespace detail {
template <class T> struct is_vector : std::false_type {};
template <class U> struct is_vector<std::vector<U>> : std::true_type {};
template <class T> struct is_optional : std::false_type {};
template <class U> struct is_optional<std::optional<U>> : std::true_type {};
}  // namespace detail

template <class T>
void write(std::string& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
        write_string(out, value);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += value ? "true" : "false";
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        write_int(out, value);
    } else if constexpr (std::is_integral_v<T>) {
        write_uint(out, value);
    } else if constexpr (detail::is_optional<T>::value) {
        if (value) write(out, *value); else out += "null";
    } else if constexpr (detail::is_vector<T>::value) {
        out += '[';
        bool first = true;
        for (const auto& v : value) {
            if (!first) out += ',';
            const std::size_t before = out.size();
            write(out, v);
            if (first && value.size() > 1) {
                // Room for the rest at the first element's size and a quarter more: one
                // allocation instead of a doubling series for long lists.
                const std::size_t each = out.size() - before + 1;
                if (each <= (std::size_t(64) << 20) / value.size())
                    out.reserve(out.size() + each * (value.size() - 1) * 5 / 4 + 1);
            }
            first = false;
        }
        out += ']';
    } else {
        static_assert(is_described<T>, "write: unsupported type");
        out += '{';
        bool first = true;
        boost::mp11::mp_for_each<Fields<T>>([&](auto d) {
            if (!first) out += ',';
            first = false;
            out += '"';
            out += d.name;
            out += "\":";
            write(out, value.*d.pointer);
        });
        out += '}';
    }
}

template <class T>
std::string to_json(const T& value) {
    std::string out;
    out.reserve(128);
    write(out, value);
    return out;
}

}  // namespace kelmora::json
