// The accessibility driver's job runner on a desktop whose screen locks while
// a job runs: the failure is told as a lock, with what it hit.
#include "computer/messages/ax.hpp"
#include "computer/messages/trap.hpp"
#include "platform/desktop/scenario.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>

namespace zov::computer {
namespace {

using nlohmann::json;
using MessagesAX::ActionError;

class LockingDesktop : public platform::desktop::ScenarioDesktop {
public:
    using ScenarioDesktop::ScenarioDesktop;
    std::optional<json> sessionDictionary() override { return json{{SessionLock::lockedKey, locked.load()}}; }
    std::atomic<bool> locked{false};
};

TEST(MessagesDriver, AJobThatFailsAsTheScreenLocksSaysWhatItHit) {
    auto desktop = std::make_shared<LockingDesktop>(
        json{{"apps",
              {{{"pid", 500}, {"name", "Messages"}, {"bundle_id", "com.apple.MobileSMS"},
                {"windows", {{{"id", "main"}, {"title", "Messages"}}}}}}}});
    platform::desktop::setShared(desktop);
    const std::string lockedText =
        "Your Mac is locked, so Messages isn't drawing any messages for us to act on. Unlock it and this will work. "
        "(Only reactions and threaded replies need an unlocked screen \u2014 plain sends still go out.)";
    using K = ActionError::Kind;
    struct Case {
        ActionError thrown;
        bool locksMeanwhile;
        std::string told;
    };
    for (const auto& [thrown, locksMeanwhile, told] : std::vector<Case>{
             {{K::failed, "opening the tapback picker"}, true,
              lockedText + " What it hit: Messages didn't accept the action: opening the tapback picker"},
             {{K::screenLocked}, true, lockedText},
             {{K::screenLocked, "the picker closed"}, false, lockedText + " What it hit: the picker closed"},
             {{K::failed, "opening the tapback picker"}, false,
              "Messages didn't accept the action: opening the tapback picker"}}) {
        desktop->locked = false;
        try {
            MessagesAX::run([&, thrown = thrown, locks = locksMeanwhile](const MessagesAX::Context&) {
                if (locks) desktop->locked = true;
                throw thrown;
            });
            ADD_FAILURE() << "the job's failure was lost";
        } catch (const ActionError& e) {
            EXPECT_EQ(std::string(e.what()), told);
        }
    }
    // Locked before the job: refused without a detail, the job never runs.
    desktop->locked = true;
    bool ran = false;
    try {
        MessagesAX::run([&](const MessagesAX::Context&) { ran = true; });
        ADD_FAILURE() << "ran on a locked screen";
    } catch (const ActionError& e) {
        EXPECT_EQ(e.kind(), K::screenLocked);
        EXPECT_EQ(std::string(e.what()), lockedText);
    }
    EXPECT_FALSE(ran);
    platform::desktop::setShared(nullptr);
}

}  // namespace
}  // namespace zov::computer
