#include "textnorm/custom_rules.hpp"

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace zov::textnorm::custom_rules {

namespace {

struct Rules {
    std::shared_mutex lock;
    std::vector<std::pair<std::string, std::string>> entries;  // (lower-cased spoken, written)
};

Rules& CUSTOM_RULES() {
    static Rules rules;
    return rules;
}

}  // namespace

void add_rule(std::string_view spoken, std::string_view written) {
    std::string key = lower(spoken);
    Rules& r = CUSTOM_RULES();
    std::unique_lock guard(r.lock);
    for (auto& e : r.entries) {
        if (e.first == key) {
            e.second = std::string(written);
            return;
        }
    }
    r.entries.emplace_back(std::move(key), std::string(written));
}

bool remove_rule(std::string_view spoken) {
    std::string key = lower(spoken);
    Rules& r = CUSTOM_RULES();
    std::unique_lock guard(r.lock);
    std::size_t before = r.entries.size();
    std::erase_if(r.entries, [&](const auto& e) { return e.first == key; });
    return r.entries.size() < before;
}

void clear_rules() {
    Rules& r = CUSTOM_RULES();
    std::unique_lock guard(r.lock);
    r.entries.clear();
}

std::size_t rule_count() {
    Rules& r = CUSTOM_RULES();
    std::shared_lock guard(r.lock);
    return r.entries.size();
}

Tag parse(std::string_view text) {
    std::string key = trim(lower(text));
    Rules& r = CUSTOM_RULES();
    std::shared_lock guard(r.lock);
    for (const auto& e : r.entries)
        if (e.first == key) return e.second;
    return std::nullopt;
}

}  // namespace zov::textnorm::custom_rules
