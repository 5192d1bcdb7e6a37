/*
 * Carries either a success value or an error in one variant, where index 0 is success and index 1
 * failure. A function returns a plain T or the wrapper made by fail(), and the caller tests ok()
 * before it reads either side.
 */
#pragma once
// A value or an error; errors are values across the whole server.
#include <cassert>
#include <utility>
#include <variant>

namespace kelmora {

template <class E>
struct Failure {
    E error;
};
// Decays its argument, so fail("x") gives a Failure<const char*>, which does not convert to a
// Result whose E is std::string.
template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
    return {std::forward<E>(e)};
}

template <class T, class E>
class Result {
  public:
    // Built by index, not by type, so T and E may be the same type.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure<E> f) : v_(std::in_place_index<1>, std::move(f.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    E& error() & {
        assert(!ok());
        return std::get<1>(v_);
    }
    const E& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

  private:
    std::variant<T, E> v_;
};

struct Unit {};

}  // namespace kelmora
