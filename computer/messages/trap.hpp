#pragma once
// The exception trap and the screen-lock check the Messages code leans on.
#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <optional>

extern "C" {
// What VTTryCatch caught; free it with VTExceptionFree.
typedef struct VTException VTException;
// Runs `block(context)` and returns what it threw, or null when it returned.
// Every exception is caught; nothing escapes.
VTException* VTTryCatch(void (*block)(void* context), void* context);
void VTExceptionFree(VTException* exception);
}

namespace zov::computer {

// VTTryCatch for C++ callers: the caught exception, or null.
std::exception_ptr tryCatch(const std::function<void()>& block);

namespace SessionLock {
inline constexpr const char* lockedKey = "CGSSessionScreenIsLocked";
std::optional<nlohmann::json> currentSession();
bool isLocked(const std::optional<nlohmann::json>& session);
// Read anew on every call.
bool isScreenLocked();
}  // namespace SessionLock

}  // namespace zov::computer
