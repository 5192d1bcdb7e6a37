// Queueing jobs, handing them to free connections, and failing those that waited too long.
#include <algorithm>
#include <vector>

#include "core/come_back.hpp"
#include "db/pool.hpp"

namespace kelmora::db::pool_impl {

namespace asio = boost::asio;

// The caller resumes on its own executor, never on the connection's thread.
asio::awaitable<std::optional<DbError>> Pool::submit_as(std::function<void(Connection&)> job,
                                                        Kind kind) {
    return come_back<std::optional<DbError>>(
        [pool = shared_from_this(), job = std::move(job), kind](auto done) mutable {
            pool->enqueue(std::move(job), std::move(done), kind);
        });
}

void Pool::enqueue(std::function<void(Connection&)> work,
                   std::function<void(std::optional<DbError>)> done, Kind kind) {
    Job job{std::move(work), std::move(done), Clock::now() + options_.acquire_timeout, 0, {}};
    if (kind == Kind::Read) return queue_read(std::move(job));
    Lock lock(mutex_);
    if (closed_) {
        lock.unlock();
        job.done(pool_closed());
        return;
    }
    job.arrival = next_arrival_.fetch_add(1, std::memory_order_relaxed);
    const bool writer = kind == Kind::Write || kind == Kind::SharedWrite;
    if (writer) {
        job.external_mark = locks_.external_clock();
        job.shares_commit = kind == Kind::SharedWrite;
    }
    const auto deadline = job.deadline;
    queued_.push(std::move(job), writer);
    hand_out();
    watchdog_.wake_by(deadline);
    grow(lock);
}

// A read waits in the read queue, outside the pool's lock.
void Pool::queue_read(Job job) {
    if (closed_.load(std::memory_order_seq_cst)) return job.done(pool_closed());
    const auto deadline = job.deadline;
    reads_.push(std::move(job), next_arrival_);
    if (closed_.load(std::memory_order_seq_cst)) {
        for (auto& j : reads_.take_all()) j.done(pool_closed());
        return;
    }
    // A connection may have gone idle after its last look at the queue: it looks again.
    if (idle_.any())
        if (Slot* s = idle_.claim()) send_to_look(*s);
    if (open_.load(std::memory_order_relaxed) < options_.max_connections) {
        Lock lock(mutex_);
        grow(lock);
    }
    watchdog_.wake_by(deadline);
}

// The next job that a free connection may run: the one that came first of the queues'
// heads, a writer only when it can have the gate. Called with the lock held.
std::optional<Job> Pool::next_job(Slot& s) {
    const std::uint64_t first_read = reads_.head();
    const Job* writer = queued_.first_writer();
    const Job* other = queued_.first_other();
    if (writer && writer->arrival < first_read && (!other || writer->arrival < other->arrival) &&
        locks_.try_take(s.conn.wait, writer->external_mark))
        return queued_.take_writer();
    if (other && other->arrival < first_read) return queued_.take_other();
    return reads_.pop_before(ReadQueue::kNone);
}

// Gives waiting jobs to idle connections. Called with the lock held.
void Pool::hand_out() {
    while (!nothing_waiting()) {
        Slot* s = idle_.claim();
        if (!s) return;
        if (expired(*s)) {
            s->retire = true;
            signal(*s);
            continue;
        }
        auto job = next_job(*s);
        if (!job) {
            make_idle(*s);
            return;
        }
        s->job = std::move(job);
        signal(*s);
    }
}

// A connection claimed from the idle set goes to its own thread, which takes the next job,
// or closes it (`retire`, or the pool closed).
void Pool::send_to_look(Slot& s, bool retire) {
    Lock lock(mutex_);
    if (retire || closed_) s.retire = true;
    s.look = true;
    signal(s);
}

// Fails the jobs that waited longer than the acquire time-out and ends the read
// transactions that idle connections kept past their bound; gives the next deadline.
Clock::time_point Pool::expire(Clock::time_point now) {
    std::vector<Job> expired = reads_.expire(now);
    Clock::time_point next = cool_idle(now);
    {
        Lock lock(mutex_);
        next = std::min(next, queued_.expire(now, expired));
    }
    if (auto read = reads_.next_deadline()) next = std::min(next, *read);
    for (auto& job : expired) job.done(pool_timed_out());
    return next;
}

}  // namespace kelmora::db::pool_impl
