#pragma once
// Template part of json_reader.hpp: walks a described type over the lexer in json_reader.cpp.
//
// The reader's refusal texts follow the wording that clients of this API already parse:
// the reason, an optional path to the offending value ("items[2].volume: ", "2: "), and the place
// where reading stopped (" at line L column C").
#include <array>
#include <boost/mp11/algorithm.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/describe.hpp"
#include "json/json_reader.hpp"

namespace kelmora::json {

namespace detail {

// The non-template lexer and parser core. Every function that returns bool or a state other
// than the expected one has recorded the one error of the reading; the caller then stops.
class Parser {
  public:
    explicit Parser(std::string_view body) : body_(body) {}

    enum class Open { Object, Array, Failed };
    enum class Step { Item, End, Failed };

    // Values of the field types.
    bool read_string(std::string& out);
    bool read_i64(std::int64_t& out);
    bool read_u64(std::uint64_t& out);

    // A described struct: object or array form; anything else is "invalid type".
    Open open_struct(std::string_view type_name);
    // Object form.
    Step next_key(bool& first, std::string& key);
    bool object_colon();
    bool skip_value();
    void close_object();
    void fail_missing_field(std::string_view name);
    void fail_duplicate_field(std::string_view name);
    // Array form of a struct.
    void fail_invalid_length(std::size_t given, std::string_view type_name, std::size_t fields);
    bool end_struct_array();

    // A sequence field.
    bool open_seq();
    void close_array();

    // Both array kinds: is there another element?
    Step next_element(bool& first);

    // Path of the value being read, for the refusal's prefix.
    void push_key(const std::string& key);
    void push_index(std::size_t index);
    void pop_segment() { segments_.pop_back(); }

    ReadError take_error() { return std::move(error_); }

  private:
    struct Number {
        enum class Kind { U64, I64, F64 } kind;
        std::uint64_t u = 0;
        std::int64_t i = 0;
        double f = 0;
    };
    enum class Code : int;

    bool peek_non_blank(char& c);
    // One whole number or float where an integer field stands; `what` names the field type.
    bool read_integer(Number& n, const char* what);
    bool eof() const { return index_ >= body_.size(); }
    void syntax_error(Code code);       // at the last byte consumed
    void syntax_error_peek(Code code);  // at the byte looked at
    void data_error(std::string message);
    void record(ReadError::Kind kind, std::string_view message, std::size_t at);

    bool parse_ident(std::string_view rest);
    bool parse_integer(bool positive, Number& out);
    bool parse_number_tail(bool positive, std::uint64_t significand, Number& out);
    bool parse_long_integer(bool positive, std::uint64_t significand, Number& out);
    bool parse_decimal(bool positive, std::uint64_t significand, int exponent, Number& out);
    bool parse_exponent(bool positive, std::uint64_t significand, int starting_exp, Number& out);
    bool f64_from_parts(bool positive, std::uint64_t significand, int exponent, Number& out);
    bool parse_str(std::string& out);
    bool parse_escape(std::string& out);
    bool parse_unicode_escape(std::string& out);
    bool decode_hex_escape(std::uint16_t& out);
    bool ignore_str();
    bool ignore_escape();
    bool ignore_integer();
    bool ignore_decimal();
    bool ignore_exponent();
    bool enter();
    void fail_invalid_type_at_peek(std::string_view expected);
    void fail_number(const Number& n, std::string_view expected, bool invalid_value);

    struct Segment {
        std::string key;
        std::size_t index = 0;
        bool is_index = false;
    };

    std::string_view body_;
    std::size_t index_ = 0;
    int depth_ = 128;  // nesting of typed values allowed; skipped values are not counted
    std::vector<Segment> segments_;
    ReadError error_{ReadError::Kind::Syntax, {}};
};

template <class T>
bool read_value(Parser& p, T& out);

template <class T>
struct is_read_vector : std::false_type {};
template <class U>
struct is_read_vector<std::vector<U>> : std::true_type {};

template <class T>
constexpr auto field_names() {
    using L = Fields<T>;
    std::array<std::string_view, boost::mp11::mp_size<L>::value> names{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<L>([&](auto d) { names[i++] = d.name; });
    return names;
}

template <class T>
bool read_struct(Parser& p, T& out) {
    using L = Fields<T>;
    constexpr std::size_t N = boost::mp11::mp_size<L>::value;
    static constexpr auto names = field_names<T>();
    constexpr std::string_view name = type_name<T>();

    switch (p.open_struct(name)) {
        case Parser::Open::Failed:
            return false;
        case Parser::Open::Object: {
            std::array<bool, N> seen{};
            std::string key;
            bool first = true;
            for (;;) {
                auto step = p.next_key(first, key);
                if (step == Parser::Step::Failed) return false;
                if (step == Parser::Step::End) break;
                std::size_t idx = 0;
                while (idx < N && names[idx] != key) ++idx;
                if (idx == N) {
                    if (!p.object_colon()) return false;
                    p.push_key(key);
                    if (!p.skip_value()) return false;
                    p.pop_segment();
                    continue;
                }
                if (seen[idx]) {
                    p.fail_duplicate_field(names[idx]);
                    return false;
                }
                if (!p.object_colon()) return false;
                p.push_key(key);
                bool ok = boost::mp11::mp_with_index<N>(idx, [&](auto I) {
                    using D = boost::mp11::mp_at_c<L, decltype(I)::value>;
                    return read_value(p, out.*D::pointer);
                });
                if (!ok) return false;
                p.pop_segment();
                seen[idx] = true;
            }
            for (std::size_t i = 0; i < N; ++i) {
                if (!seen[i]) {
                    p.fail_missing_field(names[i]);
                    return false;
                }
            }
            p.close_object();
            return true;
        }
        case Parser::Open::Array: {
            bool ok = true;
            bool first = true;
            std::size_t i = 0;
            boost::mp11::mp_for_each<L>([&](auto d) {
                if (!ok) return;
                auto step = p.next_element(first);
                if (step != Parser::Step::Item) {
                    if (step == Parser::Step::End) p.fail_invalid_length(i, name, N);
                    ok = false;
                    return;
                }
                p.push_index(i);
                ok = read_value(p, out.*d.pointer);
                if (ok) p.pop_segment();
                ++i;
            });
            return ok && p.end_struct_array();
        }
    }
    return false;
}

template <class U>
bool read_vector(Parser& p, std::vector<U>& out) {
    if (!p.open_seq()) return false;
    bool first = true;
    for (std::size_t i = 0;; ++i) {
        auto step = p.next_element(first);
        if (step == Parser::Step::Failed) return false;
        if (step == Parser::Step::End) break;
        p.push_index(i);
        if (!read_value(p, out.emplace_back())) return false;
        p.pop_segment();
    }
    p.close_array();
    return true;
}

template <class T>
bool read_value(Parser& p, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        return p.read_string(out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return p.read_i64(out);
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return p.read_u64(out);
    } else if constexpr (is_read_vector<T>::value) {
        return read_vector(p, out);
    } else {
        static_assert(is_described<T>, "json::read: unsupported field type");
        return read_struct(p, out);
    }
}

}  // namespace detail

template <class T>
ReadResult<T> read(std::string_view body) {
    static_assert(is_described<T>, "json::read: the body type must be described");
    detail::Parser p(body);
    T out{};
    if (detail::read_struct(p, out)) return out;
    return fail(p.take_error());
}

}  // namespace kelmora::json
