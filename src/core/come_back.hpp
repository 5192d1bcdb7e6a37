#pragma once
// Running work elsewhere and coming back: the one way a coroutine hands work to another thread
// (a worker pool, a database connection's thread) and resumes on its own executor afterwards.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

namespace kelmora {

namespace detail {

template <class T>
struct ComeBackInit {
    template <class Handler, class Start>
    void operator()(Handler handler, Start start) const {
        namespace asio = boost::asio;
        auto executor = asio::get_associated_executor(handler);
        using Work = decltype(asio::prefer(executor, asio::execution::outstanding_work.tracked));
        using Target =
            decltype(asio::prefer(executor, asio::execution::outstanding_work.untracked));
        // The caller's executor counts as busy until the handler has run there. Only the posted
        // function holds that work; what stays behind on the other thread is untracked, so none
        // of it touches the caller's context once it may be gone.
        struct State {
            Handler handler;
            Work work;
        };
        auto state = std::make_shared<State>(State{
            std::move(handler), asio::prefer(executor, asio::execution::outstanding_work.tracked)});
        Target target = asio::prefer(executor, asio::execution::outstanding_work.untracked);
        std::move(start)([state, target](T value) mutable {
            asio::post(target, [state = std::move(state), value = std::move(value)]() mutable {
                auto work = std::move(state->work);
                std::move(state->handler)(std::move(value));
            });
        });
    }
};

}  // namespace detail

// Suspends the calling coroutine and calls `start(done)`. Calling `done(value)` once, from any
// thread, resumes the caller on its own executor, never on the calling thread, with that value
// (an awaitable<T>); a std::exception_ptr is rethrown in the caller instead (an
// awaitable<void>). Not a coroutine itself: g++ 12 destroys some temporaries of a co_await
// expression twice.
template <class T, class Start>
auto come_back(Start start) {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(T)>(
        detail::ComeBackInit<T>{}, boost::asio::use_awaitable, std::move(start));
}

}  // namespace kelmora
