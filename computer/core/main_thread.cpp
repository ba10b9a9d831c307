#include "computer/core/main_thread.hpp"

#include "platform/dispatch/queues.hpp"

namespace zov::computer {

void onMainThread(std::function<void()> work) { platform::dispatch::MainQueue::shared().post(std::move(work)); }

}  // namespace zov::computer
