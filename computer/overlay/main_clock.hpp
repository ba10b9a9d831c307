#pragma once
// The main-thread clock moved to computer/core (the call watcher and the camera
// bubble use it too).
#include "computer/core/main_clock.hpp"
