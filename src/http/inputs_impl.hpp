/*
 * Turns functions of decoded inputs into route handlers. Each wrapper runs its checks in order and
 * returns the first refusal as the answer, so the wrapped function sees only accepted values.
 */
#pragma once
// Template part of inputs.hpp: reads and parses the body into a described type.
#include <variant>

#include "json/json_reader_impl.hpp"

namespace kelmora::http {

namespace detail {
template <class Body>
boost::asio::awaitable<std::variant<Body, Response>> read_body(Request& req) {
    auto bytes = co_await read_json_bytes(req);
    // A Response in the variant means refusal; it is passed on before any parsing.
    if (auto* r = std::get_if<Response>(&bytes)) co_return std::move(*r);
    auto parsed = json::read<Body>(std::get<std::string>(bytes));
    if (!parsed) co_return json_rejection(parsed.error());
    co_return std::move(parsed).value();
}
}  // namespace detail

template <class F>
Handler no_input(F f) {
    return [f](Request&) -> Task { return f(); };
}

template <class F>
Handler with_id(F f) {
    // The coroutine reaches `f` through the closure, so the stored handler must outlive the task
    // it returns. `id` lives in the coroutine frame, so the reference given to `f` stays valid
    // while `f` is suspended.
    return [f](Request& req) -> Task {
        auto id = decode_path_param(req.raw_id);
        if (!id) co_return invalid_id_response();
        co_return co_await f(*id);
    };
}

template <class Body, class F>
Handler with_json(F f) {
    return [f](Request& req) -> Task {
        auto body = co_await detail::read_body<Body>(req);
        if (auto* r = std::get_if<Response>(&body)) co_return std::move(*r);
        co_return co_await f(std::get<Body>(body));
    };
}

template <class Body, class F>
Handler with_id_json(F f) {
    return [f](Request& req) -> Task {
        auto id = decode_path_param(req.raw_id);
        // A bad id is answered before the body is read.
        if (!id) co_return invalid_id_response();
        auto body = co_await detail::read_body<Body>(req);
        if (auto* r = std::get_if<Response>(&body)) co_return std::move(*r);
        co_return co_await f(*id, std::get<Body>(body));
    };
}

}  // namespace kelmora::http
