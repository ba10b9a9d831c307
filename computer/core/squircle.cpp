#include "computer/core/squircle.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace zov::computer {

namespace {
double minOf(double a, double b) { return a < b ? a : b; }
}  // namespace

platform::graphics::Path Squircle::path(double w, double h, double r, double s) {
    double half = minOf(w, h) * 0.5;
    double rc = minOf(r, half);
    double e = minOf(half, (1 + s) * rc);
    double k = (1 - s) * rc;
    platform::graphics::Path p;
    p.moveTo(e, 0);
    p.lineTo(w - e, 0);
    p.curveTo(w - k, 0, w, k, w, e);
    p.lineTo(w, h - e);
    p.curveTo(w, h - k, w - k, h, w - e, h);
    p.lineTo(e, h);
    p.curveTo(k, h, 0, h - k, 0, h - e);
    p.lineTo(0, e);
    p.curveTo(0, k, k, 0, e, 0);
    p.close();
    return p;
}

std::string Elapsed::string(double since, double now) {
    double d = now - since;
    std::int64_t truncated = 0;
    // Beyond the 64-bit range the count saturates; NaN counts as nothing.
    if (std::isnan(d)) truncated = 0;
    else if (d >= 9.2e18) truncated = std::numeric_limits<std::int64_t>::max();
    else if (d <= -9.2e18) truncated = std::numeric_limits<std::int64_t>::min();
    else truncated = static_cast<std::int64_t>(d);
    std::int64_t total = truncated < 0 ? 0 : truncated;
    std::int64_t hours = total / 3600, minutes = (total - hours * 3600) / 60, seconds = total % 60;
    char buf[64];
    if (truncated < 3600)
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(seconds));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(seconds));
    return buf;
}

std::string Elapsed::string(double since) {
    using namespace std::chrono;
    double now = duration<double>(system_clock::now().time_since_epoch()).count();
    return string(since, now);
}

}  // namespace zov::computer
