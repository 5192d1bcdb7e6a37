#pragma once
// Writers of one statement each that commit together: the commit's flushes, most of a
// write's time, are paid once for all of them, while each keeps the outcome it would have had
// alone.
#include <cstddef>
#include <vector>

#include "db/lock_order.hpp"
#include "db/pool_job.hpp"

namespace kelmora::db {

// Runs the job; false when it threw.
inline bool run_job(Connection& c, Job& job) {
    try {
        job.work(c);
        return true;
    } catch (...) {
        return false;
    }
}

// Runs `first` and `together` in one transaction on `c`, whose connection holds the writer
// gate. A statement that fails changes nothing and the others go on. When the transaction
// itself is lost (SQLite rolls it back after some failures, or the commit fails), the
// statements whose work it held run again one by one, each in its own transaction, and what
// they give then is their outcome. A job that throws is marked crashed with every job not run
// after it; within the transaction that undoes them all. Gives the number of jobs whose
// commit was shared (0 when there was none).
std::size_t commit_together(Connection& c, WaitState& wait, LockOrder& locks, Job& first,
                            std::vector<Job>& together);

}  // namespace kelmora::db
