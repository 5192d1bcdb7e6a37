#pragma once
// The threads that hash and check passwords. bcrypt keeps a CPU busy for a long time (a good
// fifth of a second at cost 12), so it never runs on a thread that serves connections, and a
// burst of logins takes at most password_pool_threads() threads while other requests go on.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>

namespace kelmora::auth {

// The pool never has more threads than this, however many CPUs the machine has.
inline constexpr std::size_t kPasswordPoolMaxThreads = 64;

// The pool's bound: one thread per hardware thread, at least 2 and at most
// kPasswordPoolMaxThreads.
std::size_t password_pool_threads();

// Runs `work` (hashing or checking passwords) on the password pool and resumes the caller on
// its own executor; an exception thrown by `work` is rethrown in the caller. Work beyond the
// bound waits for a free thread in the order it came.
boost::asio::awaitable<void> on_password_pool(std::function<void()> work);

// How many jobs the pool has been given since the process started.
std::size_t password_pool_jobs();

}  // namespace kelmora::auth
