#include "core/result_relay.hpp"

#include <boost/asio/post.hpp>
#include <chrono>

namespace kelmora {
namespace detail {
namespace {

using Clock = std::chrono::steady_clock;

// How long results may wait on the shared list for an awake thread before the next one left
// there makes its sender carry them all.
constexpr Clock::duration kLongestWait = std::chrono::microseconds(20);

std::atomic<Result*> left{nullptr};  // the shared list, the newest first
std::atomic<Clock::rep> left_since{0};
std::atomic<int> awake{0};  // threads running their boxes' results
thread_local bool leaves = false;
thread_local ResultBox* running_box = nullptr;

// A list taken newest first, turned round.
Result* oldest_first(Result* taken) {
    Result* oldest = nullptr;
    while (taken) {
        Result* next = taken->next;
        taken->next = oldest;
        oldest = taken;
        taken = next;
    }
    return oldest;
}

// Puts `result` at the head of `list`; true when the list was empty.
bool push_front(std::atomic<Result*>& list, Result* result) {
    Result* head = list.load(std::memory_order_relaxed);
    do {
        result->next = head;
    } while (!list.compare_exchange_weak(head, result, std::memory_order_seq_cst,
                                         std::memory_order_relaxed));
    return head == nullptr;
}

// Carries one result into its box. The box whose results this thread is running needs no
// post: it looks at its box again before it stops.
void carry(Result* result) {
    ResultBox& box = *result->box;
    auto context = result->hold();
    if (box.add(result) && &box != running_box)
        boost::asio::post(context, [&box] { box.run_all(); });
}

void carry_left() {
    if (!left.load(std::memory_order_seq_cst)) return;
    Result* result = oldest_first(left.exchange(nullptr, std::memory_order_seq_cst));
    while (result) carry(std::exchange(result, result->next));
}

}  // namespace

void send_result(std::shared_ptr<Result> sent) {
    Result* result = sent.get();
    result->self = std::move(sent);
    if (!leaves) {
        carry_left();
        return carry(result);
    }
    const bool first = push_front(left, result);
    const Clock::rep now = Clock::now().time_since_epoch().count();
    if (first) left_since.store(now, std::memory_order_relaxed);
    if (awake.load(std::memory_order_seq_cst) == 0 ||
        now - left_since.load(std::memory_order_relaxed) > kLongestWait.count())
        carry_left();
}

bool ResultBox::add(Result* result) {
    return push_front(head_, result);
}

void ResultBox::run_all() {
    ResultBox* const outer = running_box;
    running_box = this;
    awake.fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        carry_left();
        Result* result = oldest_first(head_.exchange(nullptr, std::memory_order_acquire));
        if (!result) break;
        while (result) {
            std::shared_ptr<Result> held = std::move(result->self);
            result = result->next;
            held->run();
            held.reset();
            carry_left();
        }
    }
    awake.fetch_sub(1, std::memory_order_seq_cst);
    running_box = outer;
    // A sender that saw this thread awake may have left its result for it just now.
    carry_left();
}

void ResultBox::discard() {
    Result* taken = head_.exchange(nullptr, std::memory_order_acquire);
    while (taken) {
        std::shared_ptr<Result> held = std::move(taken->self);
        taken = taken->next;
    }
}

}  // namespace detail

void leave_results_to_awake_threads(bool leave) {
    detail::leaves = leave;
}
void carry_left_results() {
    detail::carry_left();
}

}  // namespace kelmora
