#pragma once
// Running work elsewhere and coming back: the one way a coroutine hands work to another thread
// (a worker pool, a database connection's thread) and resumes on its own executor afterwards.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "core/result_relay.hpp"

namespace kelmora {

namespace detail {

template <class T>
struct ComeBackInit {
    template <class Handler, class Start>
    void operator()(Handler handler, Start start) const {
        namespace asio = boost::asio;
        auto executor = asio::get_associated_executor(handler);
        using Work = decltype(asio::prefer(executor, asio::execution::outstanding_work.tracked));
        // The caller's executor counts as busy until the handler has run there; the result holds
        // that work until then, wherever it is on its way (see result_relay.hpp).
        struct Back final : Result {
            Back(Handler h, Work w) : handler(std::move(h)), work(std::move(w)) {}
            Handler handler;
            Work work;
            std::optional<T> value;
            void run() override {
                auto keep = std::move(work);
                std::move(handler)(std::move(*value));
            }
            // Called only before the result reaches its box, so before run().
            asio::any_io_executor hold() override { return work; }
        };
        auto back = std::make_shared<Back>(
            std::move(handler), asio::prefer(executor, asio::execution::outstanding_work.tracked));
        back->box = &ResultBox::of(back->work);
        std::move(start)([back = std::move(back)](T value) mutable {
            back->value.emplace(std::move(value));
            send_result(std::move(back));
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
