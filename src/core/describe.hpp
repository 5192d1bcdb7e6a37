#pragma once
// Declares a record or request type once: its fields in order (Boost.Describe) and its name,
// which the JSON reader's refusal texts use ("struct UpdateBarangRequest").
#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <string_view>
#include <type_traits>
#include <utility>

#define KELMORA_DESCRIBE(T, FIELDS)                                                  \
    BOOST_DESCRIBE_STRUCT(T, (), FIELDS)                                             \
    [[maybe_unused]] inline constexpr std::string_view kelmora_type_name(const T*) { \
        return #T;                                                                   \
    }

// A type built on described bases: their fields in base order, then its own.
#define KELMORA_DESCRIBE_DERIVED(T, BASES, FIELDS)                                   \
    BOOST_DESCRIBE_STRUCT(T, BASES, FIELDS)                                          \
    [[maybe_unused]] inline constexpr std::string_view kelmora_type_name(const T*) { \
        return #T;                                                                   \
    }

namespace kelmora {

template <class T>
constexpr std::string_view type_name() {
    return kelmora_type_name(static_cast<const T*>(nullptr));
}

template <class T>
using Fields = boost::describe::describe_members<T, boost::describe::mod_public |
                                                        boost::describe::mod_inherited>;

// The type of a described field of T.
template <class T, class D>
using FieldType = std::remove_cvref_t<decltype(std::declval<T&>().*D::pointer)>;

template <class T>
inline constexpr bool is_described = boost::describe::has_describe_members<T>::value;

}  // namespace kelmora
