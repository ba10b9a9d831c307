#pragma once
// Scripts sent to another application (the messaging application's scripting
// dictionary). No application here answers them: the default runner refuses
// every script with a plain reason; a scenario may supply a stand-in.
#include <memory>
#include <optional>
#include <string>

namespace zov::platform::desktop {

class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    // Compiles and runs the source; the application's error message when it
    // fails, nothing when it succeeded.
    virtual std::optional<std::string> run(const std::string& source) = 0;
};

// The runner of the shared desktop's scenario when it has one, else the refusing runner.
std::shared_ptr<ScriptRunner> sharedScriptRunner();
void setSharedScriptRunner(std::shared_ptr<ScriptRunner> runner);

}  // namespace zov::platform::desktop
