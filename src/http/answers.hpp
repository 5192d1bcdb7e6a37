#pragma once
// The answers every handler builds: the ApiResponse envelope, plain text, status only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_error.hpp"
#include "http/message.hpp"
#include "json/json_writer.hpp"

namespace kelmora::http {

inline constexpr std::string_view kJson = "application/json";
inline constexpr std::string_view kText = "text/plain; charset=utf-8";

// The envelope: "message", "status", "data" (null when absent).
template <class T>
struct ApiResponse {
    std::string message;
    std::uint16_t status = 200;
    std::optional<T> data;
};

template <class T>
std::string api_response_to_json(const ApiResponse<T>& r) {
    std::string out;
    out.reserve(128);
    out += "{\"message\":";
    json::write_string(out, r.message);
    out += ",\"status\":";
    json::write_uint(out, r.status);
    out += ",\"data\":";
    if (r.data) json::write(out, *r.data); else out += "null";
    out += '}';
    return out;
}

Response json_response(std::string body, unsigned http_status = 200);
Response text_response(unsigned http_status, std::string body);
Response status_response(unsigned http_status);  // empty body, no content type

// The envelope as JSON with HTTP 200 unless the handler sets it.
template <class T>
Response api_response(std::string_view message, std::uint16_t status, std::optional<T> data,
                      unsigned http_status = 200) {
    return json_response(api_response_to_json(ApiResponse<T>{std::string(message), status,
                                                              std::move(data)}),
                         http_status);
}
// An envelope whose data is null.
Response api_message(std::string_view message, std::uint16_t status, unsigned http_status = 200);

// The 500 text answer: the database error's display text as the whole body.
Response db_error_response(const db::DbError& e);

inline constexpr std::string_view kSuccess = "Success";
inline constexpr std::string_view kDataKosong = "Data kosong";
inline constexpr std::string_view kNotFound = "Data tidak ditemukan";

}  // namespace kelmora::http
