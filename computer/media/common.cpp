#include "computer/media/common.hpp"

#include <sys/stat.h>

#include <cmath>
#include <vector>

namespace zov::computer::media_jobs {

bool outNamesAnInput(const std::string& out, const std::vector<std::string>& inputs) {
    struct stat o {};
    if (out.empty() || ::stat(out.c_str(), &o) != 0) return false;
    for (const auto& in : inputs) {
        struct stat i {};
        if (!in.empty() && ::stat(in.c_str(), &i) == 0 && i.st_dev == o.st_dev && i.st_ino == o.st_ino) return true;
    }
    return false;
}

bool outNamesAnInput(const std::string& out, std::initializer_list<std::string> inputs) {
    return outNamesAnInput(out, std::vector<std::string>(inputs));
}

void removeQuietly(const std::string& path) {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);
}

std::optional<long long> wholeNumber(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double t = std::trunc(value);
    if (t < -9.2e18 || t > 9.2e18) return std::nullopt;
    return static_cast<long long>(t);
}

}  // namespace zov::computer::media_jobs
