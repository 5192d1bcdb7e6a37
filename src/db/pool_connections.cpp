// Opening connections, each on a thread of its own, and their end; the watchdog's thread.
#include <pthread.h>

#include <algorithm>
#include <bit>
#include <system_error>
#include <thread>

#include "core/result_relay.hpp"
#include "db/pool.hpp"

namespace kelmora::db::pool_impl {

// Opens a connection when more jobs wait than idle or opening connections can take.
// Called with `lock` held; releases it.
void Pool::grow(Lock& lock) {
    const std::size_t waiting =
        queued_.others() + reads_.size() + (queued_.writers_wait() && locks_.gate_free() ? 1 : 0);
    if (closed_ || waiting <= idle_.count() + opening_ + finishing_ ||
        open_.load(std::memory_order_relaxed) >= options_.max_connections) {
        lock.unlock();
        return;
    }
    open_.fetch_add(1, std::memory_order_relaxed);
    ++opening_;
    lock.unlock();
    start_thread({});
}

std::optional<DbError> Pool::start_thread(std::function<void(std::optional<DbError>)> on_open) {
    {
        Lock lock(mutex_);
        ++threads_;
        if (!watch_started_) start_watchdog();
    }
    try {
        std::thread([self = shared_from_this(), on_open = std::move(on_open)]() mutable {
            self->connection_main(std::move(on_open));
        }).detach();
        return std::nullopt;
    } catch (const std::system_error& e) {
        auto err = io_error(e.what());
        Lock lock(mutex_);
        --threads_;
        open_.fetch_sub(1, std::memory_order_relaxed);
        --opening_;
        all_stopped_.notify_all();
        fail_first_waiting(lock, err);
        return err;
    }
}

// The watchdog's thread, with the first connection's; tried again with the next one when
// it cannot be started. Called with the lock held.
void Pool::start_watchdog() {
    watch_started_ = true;
    ++threads_;
    try {
        std::thread([self = shared_from_this()] {
            pthread_setname_np(pthread_self(), "db-watchdog");
            self->watchdog_.run();
            self->thread_ended();
        }).detach();
    } catch (const std::system_error&) {
        --threads_;
        watch_started_ = false;
    }
}

// A connection that could not be opened fails the oldest waiting job with the reason.
// Called with `lock` held; releases it.
void Pool::fail_first_waiting(Lock& lock, const DbError& err) {
    std::optional<Job> job;
    if (queued_.size() != 0 && queued_.oldest_arrival() < reads_.head())
        job.emplace(queued_.take_oldest());
    else
        job = reads_.pop_before(ReadQueue::kNone);
    lock.unlock();
    if (job) job->done(err);
}

void Pool::connection_main(std::function<void(std::optional<DbError>)> on_open) {
    pool_thread_ = true;
    pthread_setname_np(pthread_self(), "db-connection");
    unsigned place;
    {
        Lock lock(mutex_);
        // At most IdleSet::kPlaces are open, so a place is free.
        place = static_cast<unsigned>(std::countr_one(places_));
        places_ |= std::uint64_t{1} << place;
    }
    Slot slot(options_, locks_, place);
    auto err = slot.conn.open();
    if (on_open) on_open(err);
    Lock lock(mutex_);
    // Counted as opening until now, so that a job queued meanwhile does not open another.
    --opening_;
    if (err) {
        open_.fetch_sub(1, std::memory_order_relaxed);
        places_ &= ~slot.bit;
        if (on_open)
            lock.unlock();
        else
            fail_first_waiting(lock, *err);
        thread_ended();
        return;
    }
    slots_.push_back(&slot);
    idle_.open_place(place, &slot);
    serve(slot, lock);
    // Out of the idle set by now (nobody can claim it any more).
    idle_.close_place(place);
    places_ &= ~slot.bit;
    slots_.erase(std::find(slots_.begin(), slots_.end(), &slot));
    open_.fetch_sub(1, std::memory_order_relaxed);
    // Jobs that this connection leaves waiting (a writer that its gate release let go
    // among them) go to idle connections or get a replacement.
    hand_out();
    grow(lock);
    carry_left_results();
    slot.conn.close();
    thread_ended();
}

void Pool::thread_ended() {
    Lock lock(mutex_);
    --threads_;
    all_stopped_.notify_all();
}

}  // namespace kelmora::db::pool_impl
