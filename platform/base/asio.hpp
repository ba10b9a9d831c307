#pragma once
// The one way to include Boost.Asio: Boost 1.74's awaitable.hpp needs <utility>
// first under g++ 12.
#include <utility>
// Under clang it looks for coroutines in the experimental header only, which
// libstdc++ does not have; clang 16 with libstdc++ has the standard ones.
#if defined(__clang__) && !defined(BOOST_ASIO_HAS_CO_AWAIT) && defined(__cpp_impl_coroutine) && \
    __has_include(<coroutine>)
#define BOOST_ASIO_HAS_CO_AWAIT 1
#endif
#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zov {
namespace asio = boost::asio;
}
