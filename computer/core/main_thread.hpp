#pragma once
// zov-computer's main thread: the main queue of platform/dispatch, run by the
// entry on the process's main thread.
#include <functional>

namespace zov::computer {

// Queues `work` on the main thread.
void onMainThread(std::function<void()> work);

}  // namespace zov::computer
