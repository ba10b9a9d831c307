#pragma once
// A system-wide keyboard shortcut that calls its action on the main thread.
// One shared handler serves every hot key; each gets its own id (from 1, one
// per attempt) under the signature 'VTHT'. A registered hot key stays alive
// until unregister(), whatever its creator holds.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zov::computer {

// Lines of the helper's own log; dropped.
struct HelperLog {
    static void write(const std::string& line);
};

class HotKey : public std::enable_shared_from_this<HotKey> {
public:
    static constexpr std::uint32_t signature = 0x56544854;  // 'VTHT'
    static constexpr std::uint32_t defaultKeyCode = 15;     // R
    static constexpr std::uint32_t defaultModifiers = 2304; // command + option
    static constexpr const char* defaultDisplay = "\u2325\u2318R";

    // Absent when the shortcut could not be registered.
    static std::shared_ptr<HotKey> create(std::uint32_t keyCode, std::uint32_t modifiers,
                                          std::function<void()> onFire);
    ~HotKey();
    void unregister();
    std::uint32_t id() const { return id_; }
    bool registered() const { return registered_; }

    // Forgets the shared handler and the id counter (tests with a new desktop).
    static void resetForTests();

private:
    HotKey() = default;
    static bool installSharedHandlerIfNeeded();
    std::uint32_t id_ = 0;
    bool registered_ = false;
    std::function<void()> onFire_;
};

}  // namespace zov::computer
