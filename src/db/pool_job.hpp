#pragma once
// A statement job of the pool: waiting for a connection, or running on one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "db/connection.hpp"

namespace kelmora::db {

// `done` is called exactly once: by the connection that ran the job, by the time-out watch,
// or by the pool's close().
struct Job {
    using Clock = std::chrono::steady_clock;
    std::function<void(Connection&)> work;
    std::function<void(std::optional<DbError>)> done;
    Clock::time_point deadline;
    std::uint64_t arrival = 0;        // the order in which jobs came, over every queue
    Clock::duration external_mark{};  // writers: the gate's external clock when they arrived
    bool shares_commit = false;       // a writer of one statement that may commit with others
    bool crashed = false;             // it threw, or a job run before it threw
};

}  // namespace kelmora::db
