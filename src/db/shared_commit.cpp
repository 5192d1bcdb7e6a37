#include "db/shared_commit.hpp"

#include <sqlite3.h>

namespace kelmora::db {

std::size_t commit_together(Connection& c, WaitState& wait, LockOrder& locks, Job& first,
                            std::vector<Job>& together) {
    const std::size_t n = together.size() + 1;
    auto job_at = [&](std::size_t i) -> Job& { return i == 0 ? first : together[i - 1]; };
    // Each job's time queued behind another process's lock counts against its busy time-out,
    // as when it runs alone.
    auto carry_of = [&](const Job& j) { wait.carry = locks.external_clock() - j.external_mark; };
    auto run_at = [&](std::size_t i) {
        carry_of(job_at(i));
        job_at(i).crashed = !run_job(c, job_at(i));
        return !job_at(i).crashed;
    };
    auto crash = [&](std::size_t from, std::size_t to) {
        for (; from < to; ++from) job_at(from).crashed = true;
    };
    std::size_t lost = 0;  // jobs from the first on whose work the transaction lost
    std::size_t next = 0;  // the first job not run yet
    carry_of(first);
    if (c.execute("BEGIN IMMEDIATE")) {
        for (; next < n; ++next) {
            if (!run_at(next)) {
                rollback_open_transaction(c);
                crash(0, n);
                return 0;
            }
            // Its failure ended the transaction: what ran before it is undone.
            if (sqlite3_get_autocommit(c.handle()) != 0) {
                lost = next++;
                break;
            }
        }
        if (next == n && lost == 0 && sqlite3_get_autocommit(c.handle()) == 0) {
            carry_of(first);
            if (c.execute("COMMIT")) return n;
            rollback_open_transaction(c);
            lost = n;
        }
    }
    // Each of these is committed on its own before the next one runs; the one whose failure
    // ended the transaction keeps that failure.
    for (std::size_t i = 0; i < lost; ++i) {
        if (!run_at(i)) {
            crash(i, lost);
            crash(next, n);
            return 0;
        }
    }
    for (; next < n; ++next) {
        if (!run_at(next)) {
            crash(next, n);
            return 0;
        }
    }
    return 0;
}

}  // namespace kelmora::db
