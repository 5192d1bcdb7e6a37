/*
 * Finds the route for a request path, runs its guards, and hands the request to the handler for
 * its method. Patterns are split into segments at registration, and each incoming path is split
 * the same way and compared piece by piece. Routes are held by shared pointers that copies of a
 * router share, so a registered route is replaced by a changed copy and not edited in place. The
 * order of registration matters: it settles ties between matching routes, and a guard reaches only
 * the routes present when it is added.
 */
#include "http/router.hpp"

#include <stdexcept>

#include "http/answers.hpp"

namespace kelmora::http {

struct Router::Route {
    std::string pattern;
    std::vector<std::string> segments;  // split on "/", the leading empty one included
    bool has_param = false;
    std::vector<std::pair<std::string, Handler>> methods;  // in registration order
    std::vector<Guard> guards;                             // innermost first
};

namespace {

using Route = Router::Route;

// Empty pieces are kept: "/x/1" gives "", "x", "1" and "/x/" gives "", "x", "", so a trailing
// slash changes the segment count. The views point into `path`, which must outlive them.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto slash = path.find('/', start);
        if (slash == std::string_view::npos) {
            out.push_back(path.substr(start));
            return out;
        }
        out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

bool is_param(std::string_view segment) {
    return !segment.empty() && segment.front() == ':';
}

// Matches the raw path; gives the raw parameter segment through `raw_id`.
bool matches(const Route& route, std::string_view path, std::string* raw_id) {
    auto parts = split(path);
    if (parts.size() != route.segments.size()) return false;
    std::string_view id;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& seg = route.segments[i];
        if (is_param(seg)) {
            // A parameter needs at least one character, so "/x/" does not match "/x/:id".
            if (parts[i].empty()) return false;
            id = parts[i];
        } else if (seg != parts[i]) {
            return false;
        }
    }
    // Written only on a full match, so failed candidates leave no trace; a literal route gives an
    // empty string.
    if (raw_id) *raw_id = std::string(id);
    return true;
}

// Literal routes win over parameter routes, so "/x/new" is never taken for "/x/:id".
const Route* find_route(const std::vector<std::shared_ptr<Route>>& routes, std::string_view path,
                        std::string* raw_id) {
    // The first pass tries only literal routes, the second only those with a parameter; within a
    // pass the earliest registered match wins.
    for (bool params : {false, true}) {
        for (const auto& r : routes) {
            if (r->has_param == params && matches(*r, path, raw_id)) return r.get();
        }
    }
    return nullptr;
}

// "/api/users/" for "/api/users", "/api/barang/x/" for "/api/barang/:id", and
// "/api/transaksi/" for "/api/transaksi/:id" (the fixed part of the route).
bool is_trailing_slash_of_route(const std::vector<std::shared_ptr<Route>>& routes,
                                std::string_view path) {
    // "/" alone is left out, since removing its slash would leave an empty path.
    if (path.size() < 2 || path.back() != '/') return false;
    auto bare = path.substr(0, path.size() - 1);
    if (find_route(routes, bare, nullptr)) return true;
    for (const auto& r : routes) {
        if (r->has_param && is_param(r->segments.back())) {
            auto fixed = std::string_view(r->pattern);
            // Needed because "/api/transaksi" itself matches no parameter route, so the lookup
            // above misses it.
            fixed = fixed.substr(0, fixed.rfind('/'));
            if (fixed == bare) return true;
        }
    }
    return false;
}

std::string allow_list(const Route& route) {
    std::string allow;
    for (const auto& [method, handler] : route.methods) {
        if (!allow.empty()) allow += ',';
        allow += method;
        // GET and then PUT gives "GET,HEAD,PUT", in line with find_handler, which lets GET serve
        // HEAD.
        if (method == "GET") allow += ",HEAD";
    }
    return allow;
}

const Handler* find_handler(const Route& route, std::string_view method) {
    for (const auto& [m, h] : route.methods) {
        if (m == method) return &h;
    }
    // Reached only when no HEAD handler is registered, so an explicit one wins. The recursion ends
    // after one step because it asks for GET.
    if (method == "HEAD") return find_handler(route, "GET");
    return nullptr;
}

}  // namespace

Router& Router::route(std::string_view method, std::string_view pattern, Handler handler) {
    for (auto& r : routes_) {
        if (r->pattern != pattern) continue;
        for (const auto& m : r->methods) {
            if (m.first == method) {
                // Thrown before anything is changed, so the router stays as it was.
                throw std::logic_error("route registered twice: " + std::string(method) + " " +
                                       std::string(pattern));
            }
        }
        // Copy before changing: another router may share this route after a copy.
        auto copy = std::make_shared<Route>(*r);
        // The copy keeps the guards already on the route, so a method added after layer() is
        // guarded too, whereas a new pattern starts with none.
        copy->methods.emplace_back(std::string(method), std::move(handler));
        r = std::move(copy);
        return *this;
    }
    auto r = std::make_shared<Route>();
    r->pattern = std::string(pattern);
    for (auto seg : split(pattern)) {
        r->segments.emplace_back(seg);
        if (is_param(seg)) r->has_param = true;
    }
    r->methods.emplace_back(std::string(method), std::move(handler));
    routes_.push_back(std::move(r));
    return *this;
}

Router& Router::layer(Guard guard) {
    for (auto& r : routes_) {
        auto copy = std::make_shared<Route>(*r);
        // Appended at the end, which dispatch runs first because it walks the list backwards.
        copy->guards.push_back(guard);
        r = std::move(copy);
    }
    return *this;
}

std::vector<std::string> Router::patterns() const {
    std::vector<std::string> out;
    for (const auto& r : routes_) out.push_back(r->pattern);
    return out;
}

Router& Router::merge(Router other) {
    // Added behind the existing routes, so on a tie within the same lookup pass this router's own
    // route is found first.
    for (auto& r : other.routes_) routes_.push_back(std::move(r));
    return *this;
}

Task Router::dispatch(Request& req, const std::function<Task(Request&)>& fallback) const {
    std::string raw_id;
    const Route* route = find_route(routes_, req.path, &raw_id);
    if (!route) {
        if (is_trailing_slash_of_route(routes_, req.path)) co_return status_response(404);
        co_return co_await fallback(req);
    }
    // Set before the guards run, so they can read it; it is the segment as it stood in the path,
    // not decoded.
    req.raw_id = std::move(raw_id);
    // The last layer added is the outermost, so it decides first.
    for (auto g = route->guards.rbegin(); g != route->guards.rend(); ++g) {
        if (auto refused = (*g)(req)) co_return std::move(*refused);
    }
    // `h` points into a route owned by `routes_`, so that route must not be replaced or dropped
    // while the handler is suspended.
    if (const Handler* h = find_handler(*route, req.method)) co_return co_await (*h)(req);
    Response r = status_response(405);
    r.set("Allow", allow_list(*route));
    co_return r;
}

}  // namespace kelmora::http
