#pragma once
// Environment variables the speech package reads (TDT_EMISSION_DELAY_FRAMES,
// CI), behind a seam tests can set and restore without touching the process
// environment.
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zov::speech::AsrEnvironment {

// The override when one is set (an override may say "unset"), else the
// process environment.
std::optional<std::string> value(const std::string& name);

// Sets the variable for this process's recognisers until the scope ends;
// nullopt makes it read as unset.
class ScopedOverride {
public:
    ScopedOverride(std::string name, std::optional<std::string> value);
    ~ScopedOverride();
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    std::string name_;
    bool hadOverride_ = false;
    std::optional<std::string> previous_;
};

}  // namespace zov::speech::AsrEnvironment
