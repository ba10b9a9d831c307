#include "platform/desktop/script_runner.hpp"

#include "platform/desktop/desktop.hpp"

#include <mutex>

namespace zov::platform::desktop {

namespace {

class Unavailable : public ScriptRunner {
public:
    std::optional<std::string> run(const std::string&) override {
        return "No application on this computer answers scripts, so Messages can't be asked to send anything here.";
    }
};

std::mutex lock;
std::shared_ptr<ScriptRunner> runner;

}  // namespace

std::shared_ptr<ScriptRunner> sharedScriptRunner() {
    shared();  // a scenario loaded with the desktop may install its stand-in
    std::lock_guard guard(lock);
    if (!runner) runner = std::make_shared<Unavailable>();
    return runner;
}

void setSharedScriptRunner(std::shared_ptr<ScriptRunner> r) {
    std::lock_guard guard(lock);
    runner = std::move(r);
}

}  // namespace zov::platform::desktop
