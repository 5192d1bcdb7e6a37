#pragma once
// The pool of threads for blocking file work (static files, the backup copy), kept off the
// threads that run connections.
#include <boost/asio/awaitable.hpp>
#include <functional>

namespace kelmora::http {

// At most this many threads; they are started one by one as work waits for a free one.
inline constexpr std::size_t kBlockingPoolMaxThreads = 512;

// Runs `work` on the blocking pool and resumes the caller on its own executor. An exception
// thrown by `work` is rethrown in the caller.
boost::asio::awaitable<void> on_blocking_pool(std::function<void()> work);

}  // namespace kelmora::http
