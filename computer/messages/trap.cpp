#include "computer/messages/trap.hpp"

#include "platform/desktop/desktop.hpp"

struct VTException {
    std::exception_ptr error;
};

extern "C" __attribute__((visibility("default"))) VTException* VTTryCatch(void (*block)(void* context),
                                                                           void* context) {
    try {
        block(context);
        return nullptr;
    } catch (...) {
        return new VTException{std::current_exception()};
    }
}

extern "C" __attribute__((visibility("default"))) void VTExceptionFree(VTException* exception) { delete exception; }

namespace zov::computer {

std::exception_ptr tryCatch(const std::function<void()>& block) {
    auto run = [](void* ctx) { (*static_cast<const std::function<void()>*>(ctx))(); };
    VTException* caught = VTTryCatch(run, const_cast<std::function<void()>*>(&block));
    if (!caught) return nullptr;
    std::exception_ptr e = caught->error;
    VTExceptionFree(caught);
    return e;
}

std::optional<nlohmann::json> SessionLock::currentSession() {
    auto d = platform::desktop::shared()->sessionDictionary();
    if (!d || !d->is_object()) return std::nullopt;
    return d;
}

bool SessionLock::isLocked(const std::optional<nlohmann::json>& session) {
    if (!session || !session->is_object() || session->empty()) return false;
    auto it = session->find(lockedKey);
    if (it == session->end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    return false;
}

bool SessionLock::isScreenLocked() { return isLocked(currentSession()); }

}  // namespace zov::computer
