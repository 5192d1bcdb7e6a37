#pragma once
// Path routes with one ":id" parameter, method routing with 405 "Allow" lists, route guards,
// the trailing-slash 404, and the fallback to the static front end.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/message.hpp"

namespace kelmora::http {

// A handler holds whatever shared state it needs; the router knows only requests.
using Handler = std::function<Task(Request&)>;
// A route guard (the access check) decides from the head alone: an answer refuses the request.
using Guard = std::function<std::optional<Response>(const Request&)>;

class Router {
  public:
    // Registers `method` ("GET", "POST", "PUT", "DELETE") on `pattern`; registrations of one
    // pattern join into one route whose Allow list keeps the registration order (a GET adds
    // "GET,HEAD"). Registering one method twice on one pattern throws std::logic_error.
    Router& route(std::string_view method, std::string_view pattern, Handler handler);
    Router& get(std::string_view p, Handler h) { return route("GET", p, std::move(h)); }
    Router& post(std::string_view p, Handler h) { return route("POST", p, std::move(h)); }
    Router& put(std::string_view p, Handler h) { return route("PUT", p, std::move(h)); }
    Router& del(std::string_view p, Handler h) { return route("DELETE", p, std::move(h)); }

    // Puts `guard` in front of every route registered so far, their 405 answers included.
    Router& layer(Guard guard);

    // Takes over every route of `other`, with its guards.
    Router& merge(Router other);

    // The path patterns of every route, in registration order.
    std::vector<std::string> patterns() const;

    // Answers a request that is not OPTIONS: a route, the trailing-slash 404, or `fallback`.
    Task dispatch(Request& req, const std::function<Task(Request&)>& fallback) const;

    struct Route;

  private:
    std::vector<std::shared_ptr<Route>> routes_;
};

}  // namespace kelmora::http
