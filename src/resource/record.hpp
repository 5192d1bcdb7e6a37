#pragma once
// A resource's record: new ids, building a new record from the values of its fields other than
// the id, and calling a function with a described value's fields in order.
#include <boost/mp11/list.hpp>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "core/describe.hpp"

namespace kelmora::resource {

// 16 bytes from the operating system's random source with the version-4 and RFC 4122 variant
// bits set, as 36 lower-case hexadecimal characters with hyphens.
std::string new_uuid_v4();

namespace detail {
template <class T, class D>
using field_t = FieldType<T, D>;
// Texts by reference, integers by value.
template <class F>
using param_t = std::conditional_t<std::is_same_v<F, std::string>, const std::string&, F>;
}  // namespace detail

// The constructor of a record whose first described field is its id: takes the values of the
// other fields in field order and gives a record with a new id and copies of the values.
template <class Record, class Rest = boost::mp11::mp_pop_front<Fields<Record>>>
struct RecordMaker;

template <class Record, template <class...> class L, class... D>
struct RecordMaker<Record, L<D...>> {
    Record operator()(detail::param_t<detail::field_t<Record, D>>... values) const {
        using Id = boost::mp11::mp_front<Fields<Record>>;
        static_assert(std::is_same_v<detail::field_t<Record, Id>, std::string>,
                      "a record's first field is its text id");
        Record record{};
        record.*Id::pointer = new_uuid_v4();
        ((record.*D::pointer = values), ...);
        return record;
    }
};

// f(value.field1, value.field2, ...) in declaration order.
template <class T, class F>
decltype(auto) apply_fields(F&& f, const T& value) {
    return [&]<template <class...> class L, class... D>(L<D...>) -> decltype(auto) {
        return std::forward<F>(f)(value.*D::pointer...);
    }(Fields<T>{});
}

}  // namespace kelmora::resource
