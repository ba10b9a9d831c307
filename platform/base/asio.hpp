#pragma once
// The one way to include Boost.Asio: Boost 1.74's awaitable.hpp needs <utility>
// first under g++ 12.
#include <utility>
#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace zov {
namespace asio = boost::asio;
}
