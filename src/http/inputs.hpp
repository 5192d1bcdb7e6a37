#pragma once
// The handler inputs, taken in order: the path parameter `id`, then the JSON body. Each adaptor
// turns a function of the decoded inputs into a route handler; a refused input is answered here
// and never reaches the function.
#include <string>
#include <variant>

#include "http/message.hpp"
#include "http/router.hpp"
#include "json/json_reader.hpp"

namespace kelmora::http {

// Percent-decodes the raw ":id" segment; nullopt when the result is not valid UTF-8.
std::optional<std::string> decode_path_param(std::string_view raw);
// 400 "Invalid URL: Invalid UTF-8 in `id`"
Response invalid_id_response();

// Reads the whole JSON body: content type (415), size (413), then nothing else; gives the
// bytes, or the refusal answer.
boost::asio::awaitable<std::variant<std::string, Response>> read_json_bytes(Request& req);
// The 400 / 422 answer of a refused body.
Response json_rejection(const json::ReadError& e);

// f() -> Task: no input.
template <class F>
Handler no_input(F f);
// f(const std::string& id) -> Task.
template <class F>
Handler with_id(F f);
// f(Body&) -> Task.
template <class Body, class F>
Handler with_json(F f);
// f(const std::string& id, Body&) -> Task.
template <class Body, class F>
Handler with_id_json(F f);

}  // namespace kelmora::http

#include "http/inputs_impl.hpp"
