#pragma once
// Meeting detection, call recording and the camera bubble as the router reaches them.
#include "computer/calls/bubble.hpp"
#include "computer/calls/desktop_calls.hpp"
