// Reads on the calling thread, with a connection that is free now, and the read transactions
// that idle connections keep for the next such read.
#include <algorithm>

#include "db/pool.hpp"

namespace kelmora::db::pool_impl {

namespace {

// How long a read looks for a connection that is about to come free before it queues.
constexpr auto kLookForConnection = std::chrono::microseconds(100);

}  // namespace

Pool::ReadHere Pool::try_read_here(const std::function<void(Connection&)>& job) {
    Slot* s = borrow();
    if (!s) s = borrow_soon();
    if (!s) return {ReadHere::Outcome::NoConnection, std::nullopt};
    s->conn.share_reads();
    const Attempt outcome = attempt(*s, job);
    give_back(*s, outcome);
    if (outcome == Attempt::Crashed) return {ReadHere::Outcome::Done, worker_crashed()};
    if (outcome == Attempt::Moved) return {ReadHere::Outcome::Moved, std::nullopt};
    return {ReadHere::Outcome::Done, std::nullopt};
}

Pool::Attempt Pool::attempt(Slot& s, const std::function<void(Connection&)>& job) {
    s.conn.begin_attempt();
    bool crashed = false;
    try {
        job(s.conn);
    } catch (...) {
        crashed = true;
    }
    const bool ended_early = s.conn.end_attempt();
    if (crashed) return Attempt::Crashed;
    (ended_early ? reads_moved_ : reads_here_).fetch_add(1, std::memory_order_relaxed);
    return ended_early ? Attempt::Moved : Attempt::Done;
}

// An idle connection for an attempt on the caller's thread, or nullptr. Idle connections
// exist only while no job waits that they could run, so this passes no one.
Slot* Pool::borrow() {
    if (closed_.load(std::memory_order_relaxed)) return nullptr;
    while (Slot* s = idle_.claim()) {
        if (!expired(*s)) return s;
        Lock lock(mutex_);
        s->retire = true;
        signal(*s);
    }
    return nullptr;
}

// With every connection busy and nothing waiting, one is most likely about to come free:
// a statement that can run here takes some tens of microseconds. Looking for it a little
// while costs less than the thread wake-ups of the way through the queue.
Slot* Pool::borrow_soon() {
    const auto end = Clock::now() + kLookForConnection;
    while (nothing_waiting() && Clock::now() < end) {
        for (int i = 0; i < 32; ++i) __builtin_ia32_pause();
        if (idle_.any())
            if (Slot* s = borrow()) return s;
    }
    return nullptr;
}

// After an attempt on the caller's thread: back to the idle set when nothing waits,
// otherwise to the connection's own thread, which takes what waits. A read transaction
// that the attempt's reads shared stays open for the next read on an I/O thread, unless
// the attempt did not run to its end or our writer waits for the readers.
void Pool::give_back(Slot& s, Attempt outcome) {
    const bool crashed = outcome == Attempt::Crashed;
    if (outcome != Attempt::Done || locks_.draining()) s.conn.end_shared_reads();
    if (!crashed && !expired(s) && nothing_waiting() && !closed_.load(std::memory_order_seq_cst)) {
        const bool warm = s.conn.shared_read_open();
        s.warm_until.store(warm ? s.conn.shared_read_until().time_since_epoch().count() : 0);
        make_idle(s);
        if (warm) {
            watchdog_.wake_by(s.conn.shared_read_until());
            // Our writer may have begun to wait for the readers as it went idle, and
            // looked at the idle set before.
            if (locks_.draining()) cool(s);
        }
        settle_idle(s);
        return;
    }
    s.conn.end_shared_reads();
    // A job that throws leaves the connection in an unknown state: close it.
    send_to_look(s, crashed || expired(s));
}

// A connection just put back in the idle set: a job may have come (or the pool closed) just
// as it went there, after the queuer looked for idle connections; then its own thread
// takes it, unless someone claimed it meanwhile (its claimer goes on).
void Pool::settle_idle(Slot& s) {
    if (nothing_waiting() && !closed_.load(std::memory_order_seq_cst)) return;
    if (!idle_.take_back(s.bit)) return;
    s.conn.end_shared_reads();
    send_to_look(s);
}

// Ends the read transaction of an idle connection, unless someone else has it now.
void Pool::cool(Slot& s) {
    if (!idle_.take_back(s.bit)) return;
    s.warm_until.store(0, std::memory_order_relaxed);
    s.conn.end_shared_reads();
    // Back without a new idle time.
    idle_.put(s.bit);
    settle_idle(s);
}

// Ends the read transactions of idle connections: those past `now` (every one, for
// Clock::time_point::max()); gives the earliest time bound of those left.
Clock::time_point Pool::cool_idle(Clock::time_point now) {
    Clock::time_point next = Clock::time_point::max();
    idle_.for_each([&](Slot& s) {
        const Clock::rep until = s.warm_until.load(std::memory_order_relaxed);
        if (until == 0) return;
        const Clock::time_point bound{Clock::duration(until)};
        if (bound <= now)
            cool(s);
        else
            next = std::min(next, bound);
    });
    return next;
}

}  // namespace kelmora::db::pool_impl
