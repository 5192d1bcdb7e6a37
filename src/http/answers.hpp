#pragma once
// The answers every handler builds: the JSON envelope, plain text, status only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "json/json_writer.hpp"

namespace kelmora::http {

inline constexpr std::string_view kJson = "application/json";
inline constexpr std::string_view kText = "text/plain; charset=utf-8";

Response json_response(std::string body, unsigned http_status = 200);
Response text_response(unsigned http_status, std::string body);
Response status_response(unsigned http_status);  // empty body, no content type

// The envelope's text, keys in this order: "message", "status", then "data" with whatever
// `write_data(out)` appends.
template <class WriteData>
std::string envelope_text(std::string_view message, std::uint16_t status, WriteData&& write_data) {
    std::string out;
    out.reserve(128);
    out += "{\"message\":";
    json::write_string(out, message);
    out += ",\"status\":";
    json::write_uint(out, status);
    out += ",\"data\":";
    write_data(out);
    out += '}';
    return out;
}

// The envelope with `data` (null when absent) as JSON, HTTP 200 unless the handler sets it.
template <class T>
Response api_response(std::string_view message, std::uint16_t status, const std::optional<T>& data,
                      unsigned http_status = 200) {
    return json_response(envelope_text(message, status,
                                       [&](std::string& out) {
                                           if (data)
                                               json::write(out, *data);
                                           else
                                               out += "null";
                                       }),
                         http_status);
}
// An envelope whose data is null.
Response api_message(std::string_view message, std::uint16_t status, unsigned http_status = 200);

}  // namespace kelmora::http
