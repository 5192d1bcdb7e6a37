/*
 * Looks up and sets headers on requests and answers, comparing names without regard to letter
 * case.
 */
#include "http/message.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace kelmora::http {

namespace {

// The first match wins. The pointer leads into the vector, so it must not be kept across a change
// to the headers.
const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (iequals(h.name, name)) return &h.value;
    }
    return nullptr;
}

}  // namespace

const std::string* Request::header(std::string_view name) const {
    return find_header(headers, name);
}

// Replaces every header of that name, so a layer can impose its value on any answer.
Response& Response::set(std::string name, std::string value) {
    auto same = [&](const Header& h) { return iequals(h.name, name); };
    // An existing header is overwritten where it stands and keeps its place in the order; a new
    // name goes to the end.
    auto first = std::find_if(headers.begin(), headers.end(), same);
    if (first == headers.end()) {
        headers.push_back({std::move(name), std::move(value)});
        return *this;
    }
    first->name = std::move(name);
    first->value = std::move(value);
    headers.erase(std::remove_if(std::next(first), headers.end(), same), headers.end());
    return *this;
}

const std::string* Response::header(std::string_view name) const {
    return find_header(headers, name);
}

}  // namespace kelmora::http
