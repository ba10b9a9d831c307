#include "speech/runtime/environment.hpp"

#include "platform/base/util.hpp"

namespace zov::speech::AsrEnvironment {

namespace {
std::mutex& overridesMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, std::optional<std::string>>& overrides() {
    static std::map<std::string, std::optional<std::string>> map;
    return map;
}
}  // namespace

std::optional<std::string> value(const std::string& name) {
    {
        std::lock_guard lock(overridesMutex());
        if (auto it = overrides().find(name); it != overrides().end()) return it->second;
    }
    return envString(name.c_str());
}

ScopedOverride::ScopedOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    std::lock_guard lock(overridesMutex());
    auto& map = overrides();
    if (auto it = map.find(name_); it != map.end()) {
        hadOverride_ = true;
        previous_ = it->second;
    }
    map[name_] = std::move(value);
}

ScopedOverride::~ScopedOverride() {
    std::lock_guard lock(overridesMutex());
    if (hadOverride_)
        overrides()[name_] = previous_;
    else
        overrides().erase(name_);
}

}  // namespace zov::speech::AsrEnvironment
