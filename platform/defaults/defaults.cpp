#include "platform/defaults/defaults.hpp"

#include "platform/base/error.hpp"
#include "platform/base/util.hpp"

#include <cmath>

namespace zov::platform::defaults {

using nlohmann::json;

namespace {
bool safeDomain(const std::string& d) {
    if (d.empty() || d == "." || d == "..") return false;
    for (char c : d)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}
}  // namespace

UserDefaults::UserDefaults(std::string domain)
    : UserDefaults(domain, homeDirectory() / "Library" / "Preferences" /
                               ((safeDomain(domain) ? domain : std::string("invalid-domain")) + ".json")) {}

UserDefaults::UserDefaults(std::string domain, std::filesystem::path file)
    : domain_(std::move(domain)), file_(std::move(file)) {}

UserDefaults& UserDefaults::standard() {
    static auto* defaults = new UserDefaults("company.halvern.zov.computer");
    return *defaults;
}

json UserDefaults::load() {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return json::object();
    try {
        json j = json::parse(readFile(file_), nullptr, false);
        if (j.is_object()) return j;
    } catch (const std::exception&) {
    }
    return json::object();  // an unreadable store reads as empty
}

std::optional<json> UserDefaults::object(const std::string& key) {
    std::lock_guard lock(mutex_);
    json j = load();
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return *it;
}

std::optional<std::string> UserDefaults::string(const std::string& key) {
    auto v = object(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

bool UserDefaults::boolean(const std::string& key) {
    auto v = object(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
        std::string s = v->get<std::string>();
        return s == "YES" || s == "yes" || s == "true" || s == "1";
    }
    return false;
}

std::int64_t UserDefaults::integer(const std::string& key) {
    auto v = object(key);
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_integer()) return v->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(v->get<std::uint64_t>(), INT64_MAX)) : v->get<std::int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
        return static_cast<std::int64_t>(d);
    }
    if (v->is_string()) return parseInt(v->get<std::string>()).value_or(0);
    return 0;
}

double UserDefaults::real(const std::string& key) {
    auto v = object(key);
    if (!v) return 0;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) return parseDouble(v->get<std::string>()).value_or(0);
    return 0;
}

void UserDefaults::set(const std::string& key, const json& value) {
    std::lock_guard lock(mutex_);
    json j = load();
    if (value.is_null()) j.erase(key);
    else j[key] = value;
    atomicWriteFile(file_, j.dump(2));
}

void UserDefaults::remove(const std::string& key) { set(key, nullptr); }

json UserDefaults::dictionary() {
    std::lock_guard lock(mutex_);
    return load();
}

}  // namespace zov::platform::defaults
