#pragma once
// The handler inputs, taken in order: shared state, the path parameter `id`, the JSON body.
#include <string>

#include "db/db_pool.hpp"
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

using ListFn = Task (*)(db::DbPool&);
using IdFn = Task (*)(db::DbPool&, const std::string&);

Handler handler(ListFn f);
Handler with_id(IdFn f);

template <class Body>
Handler with_json(Task (*f)(db::DbPool&, Body&));
template <class Body>
Handler with_id_json(Task (*f)(db::DbPool&, const std::string&, Body&));

}  // namespace kelmora::http

#include "http/inputs_impl.hpp"
