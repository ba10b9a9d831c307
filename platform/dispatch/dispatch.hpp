#pragma once
// Everything of the dispatch layer in one include.
#include "platform/dispatch/cancellation.hpp"
#include "platform/dispatch/channel.hpp"
#include "platform/dispatch/in_flight.hpp"
#include "platform/dispatch/queues.hpp"
#include "platform/dispatch/task_group.hpp"
#include "platform/dispatch/timer.hpp"
