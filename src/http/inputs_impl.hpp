#pragma once
// Template part of inputs.hpp: reads and parses the body into a described type.
#include <variant>

#include "json/json_reader_impl.hpp"

namespace kelmora::http {

namespace detail {
template <class Body>
boost::asio::awaitable<std::variant<Body, Response>> read_body(Request& req) {
    auto bytes = co_await read_json_bytes(req);
    if (auto* r = std::get_if<Response>(&bytes)) co_return std::move(*r);
    auto parsed = json::read<Body>(std::get<std::string>(bytes));
    if (!parsed) co_return json_rejection(parsed.error());
    co_return std::move(parsed).value();
}
}  // namespace detail

template <class Body>
Handler with_json(Task (*f)(db::DbPool&, Body&)) {
    return [f](Request& req, State& pool) -> Task {
        auto body = co_await detail::read_body<Body>(req);
        if (auto* r = std::get_if<Response>(&body)) co_return std::move(*r);
        co_return co_await f(pool, std::get<Body>(body));
    };
}

template <class Body>
Handler with_id_json(Task (*f)(db::DbPool&, const std::string&, Body&)) {
    return [f](Request& req, State& pool) -> Task {
        auto id = decode_path_param(req.raw_id);
        if (!id) co_return invalid_id_response();
        auto body = co_await detail::read_body<Body>(req);
        if (auto* r = std::get_if<Response>(&body)) co_return std::move(*r);
        co_return co_await f(pool, *id, std::get<Body>(body));
    };
}

}  // namespace kelmora::http
