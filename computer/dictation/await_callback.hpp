#pragma once
// Awaitables over callbacks, made in plain functions and never inside a
// coroutine: g++ 12 mishandles lambdas with captures built inside a co_await
// expression. Each completion is posted to the awaiting coroutine's executor.
#include "platform/base/asio.hpp"

#include <functional>
#include <memory>
#include <utility>

namespace zov::computer::dictation_detail {

template <class T>
using Completion = std::function<void(T)>;

template <class T, class Start>
asio::awaitable<T> awaitCallback(Start start) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(
        [start = std::move(start)](auto handler) mutable {
            auto h = std::make_shared<decltype(handler)>(std::move(handler));
            start([h](T value) {
                auto ex = asio::get_associated_executor(*h);
                asio::post(ex, [h, value = std::move(value)]() mutable { (*h)(std::move(value)); });
            });
        },
        asio::use_awaitable);
}

}  // namespace zov::computer::dictation_detail
