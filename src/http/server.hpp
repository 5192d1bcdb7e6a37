#pragma once
// The HTTP/1.1 server: one accept loop, one coroutine per connection, keep-alive, and the
// graceful stop. Beast stays inside server.cpp.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/message.hpp"

namespace boost::asio {
class io_context;
}

namespace kelmora::http {

// What keeps slow, idle or too many clients from holding the server. Well-behaved clients never
// meet these bounds.
struct ServerLimits {
    // From the accept, or from the first byte of a later request, to the end of its head.
    std::chrono::milliseconds header_timeout = std::chrono::seconds(30);
    // How long a kept-alive connection may wait for its next request.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
    // Reading a body and writing an answer: the longest time without a byte moving.
    std::chrono::milliseconds progress_timeout = std::chrono::seconds(30);
    // Open connections at most; further ones wait in the listen queue until one closes.
    std::size_t max_connections = 10'000;
};

class Server {
  public:
    using App = std::function<Task(Request&)>;

    // `ioc` belongs to the caller, who runs it on as many threads as it likes; it must outlive
    // every connection (run it until the server has drained). The listener runs on `ioc`;
    // connections are spread over `connection_contexts` in turn (each typically run by one
    // thread, so a request's steps stay on one thread), or all run on `ioc` when it is empty.
    Server(boost::asio::io_context& ioc, App app,
           std::vector<boost::asio::io_context*> connection_contexts = {},
           ServerLimits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the listener on 0.0.0.0:`port` (0: any free port); the system's error text on
    // failure, for example "Address already in use".
    std::optional<std::string> bind(std::uint16_t port);
    // The bound port (the chosen one after bind(0)).
    std::uint16_t port() const;

    // Starts accepting. Call once, after a successful bind().
    void start();

    // The graceful stop, from any thread: the listener closes (new connections are refused),
    // idle connections close at once, and a connection serving a request answers it and then
    // closes. Later calls do nothing.
    void shutdown();

    // Runs `done` once, after shutdown() has closed the listener and the last connection has
    // closed: on an I/O thread, or at once on the caller's thread if that point has passed.
    void on_drained(std::function<void()> done);
    // The same as an awaitable: completes on the awaiting coroutine's executor.
    boost::asio::awaitable<void> wait_drained();

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kelmora::http
