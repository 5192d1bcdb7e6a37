#pragma once
// How results that other threads finish reach the execution contexts of their callers.
//
// Telling a context's thread costs the teller the context's lock and, when that thread sleeps,
// a wake-up: tens of microseconds on a virtual machine, which a database connection's thread
// would rather spend on its next statement. Such a thread may leave its results on a shared
// list instead, and a thread that is awake anyway, running the results of its own context,
// carries them to theirs on its way. Everyone else, and such a thread when no other is awake
// or the list has waited too long, carries its results itself.
//
// Each context has a box of the results carried to it: only the one who finds the box empty
// posts to the context, and the results that come before that post has run go with it, in the
// order they came.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <memory>

namespace kelmora {

// For a thread that hands back results one after another and wants no wait for its callers'
// threads: while `leave` is set, its results may be left to threads that are awake anyway
// (the results it hands back with `leave` unset take those it left with them). Set it only
// where the thread's next result follows soon, and call carry_left_results() before the thread
// waits for anything, and before it ends.
void leave_results_to_awake_threads(bool leave);
void carry_left_results();

namespace detail {

class ResultBox;

struct Result {
    virtual ~Result() = default;
    virtual void run() = 0;
    // The result's context, held busy (so alive) while the result is carried to its box.
    virtual boost::asio::any_io_executor hold() = 0;
    ResultBox* box = nullptr;
    Result* next = nullptr;        // on the shared list, then in the box
    std::shared_ptr<Result> self;  // while on its way, the hold on it
};

// Hands `result` on to `result->box`; from any thread.
void send_result(std::shared_ptr<Result> result);

class ResultBox : public boost::asio::execution_context::service {
  public:
    static inline boost::asio::execution_context::id id;

    explicit ResultBox(boost::asio::execution_context& context) : service(context) {}
    ~ResultBox() override { discard(); }

    template <class Executor>
    static ResultBox& of(const Executor& executor) {
        return boost::asio::use_service<ResultBox>(
            boost::asio::query(executor, boost::asio::execution::context));
    }

    // Adds a result that its carrier holds; true when the box was empty.
    bool add(Result* result);
    // Runs every result in the box, the oldest first, on the box's context, and carries the
    // shared list's results on meanwhile.
    void run_all();

  private:
    void shutdown() override { discard(); }
    void discard();

    std::atomic<Result*> head_{nullptr};  // the newest first
};

}  // namespace detail
}  // namespace kelmora
