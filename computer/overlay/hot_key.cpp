#include "computer/overlay/hot_key.hpp"

#include "computer/core/main_thread.hpp"
#include "platform/desktop/desktop.hpp"

#include <map>

namespace zov::computer {

void HelperLog::write(const std::string&) {}

namespace {
// Never destroyed: registered hot keys live as long as the process.
auto& instances = *new std::map<std::uint32_t, std::shared_ptr<HotKey>>();
bool handlerInstalled = false;
std::uint32_t nextID = 1;
}  // namespace

bool HotKey::installSharedHandlerIfNeeded() {
    if (handlerInstalled) return true;
    const std::int32_t status = platform::desktop::shared()->installHotKeyHandler([](std::uint32_t id) {
        onMainThread([id] {
            HelperLog::write("hotkey fired id " + std::to_string(id));
            auto it = instances.find(id);
            if (it != instances.end()) it->second->onFire_();
        });
    });
    if (status != 0) {
        HelperLog::write("hotkey handler install failed (status " + std::to_string(status) + ")");
        return false;
    }
    handlerInstalled = true;
    return true;
}

std::shared_ptr<HotKey> HotKey::create(std::uint32_t keyCode, std::uint32_t modifiers, std::function<void()> onFire) {
    std::shared_ptr<HotKey> key(new HotKey());
    key->onFire_ = std::move(onFire);
    if (!installSharedHandlerIfNeeded()) return nullptr;
    key->id_ = nextID++;
    instances[key->id_] = key;
    const std::int32_t status = platform::desktop::shared()->registerHotKey(keyCode, modifiers, signature, key->id_);
    if (status != 0) {
        HelperLog::write("hotkey could not register id " + std::to_string(key->id_) + " (status " +
                         std::to_string(status) + ")");
        instances.erase(key->id_);
        return nullptr;
    }
    key->registered_ = true;
    HelperLog::write("hotkey registered id " + std::to_string(key->id_) + " keyCode " + std::to_string(keyCode) +
                     " modifiers " + std::to_string(modifiers));
    return key;
}

HotKey::~HotKey() {
    if (registered_) platform::desktop::shared()->unregisterHotKey(id_);
}

void HotKey::unregister() {
    auto self = shared_from_this();  // the table may hold the last reference
    if (registered_) platform::desktop::shared()->unregisterHotKey(id_);
    registered_ = false;
    for (auto it = instances.begin(); it != instances.end();)
        it = it->second.get() == this ? instances.erase(it) : std::next(it);
}

void HotKey::resetForTests() {
    instances.clear();
    handlerInstalled = false;
    nextID = 1;
}

}  // namespace zov::computer
