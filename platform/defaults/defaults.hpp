#pragma once
// User defaults: a small JSON store per domain, kept in
// "Library/Preferences/<domain>.json" under the home folder and rewritten
// atomically on every change. Safe to use from several threads; every call reads
// the file afresh, so separate instances (and processes) see each other's writes.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace zov::platform::defaults {

class UserDefaults {
public:
    // The domain's file under the home folder.
    explicit UserDefaults(std::string domain);
    // An explicit file (tests).
    UserDefaults(std::string domain, std::filesystem::path file);

    // zov-computer's own domain.
    static UserDefaults& standard();

    const std::string& domain() const { return domain_; }
    const std::filesystem::path& file() const { return file_; }

    std::optional<nlohmann::json> object(const std::string& key);
    std::optional<std::string> string(const std::string& key);
    // Numbers and booleans; false / 0 when missing, as the platform answers.
    bool boolean(const std::string& key);
    std::int64_t integer(const std::string& key);
    double real(const std::string& key);

    // Writes the value; throws zov::Error when the file cannot be written.
    void set(const std::string& key, const nlohmann::json& value);
    void remove(const std::string& key);
    nlohmann::json dictionary();

private:
    nlohmann::json load();
    std::string domain_;
    std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace zov::platform::defaults
