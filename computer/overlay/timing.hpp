#pragma once
// Timing curves of the overlay's animations.
#include <functional>

namespace zov::computer {

// Progress along a cubic timing curve through (0, 0), (x1, y1), (x2, y2), (1, 1).
inline std::function<double(double)> timingCurve(double x1, double y1, double x2, double y2) {
    return [=](double p) {
        auto at = [](double a, double b, double t) {
            return 3 * a * (1 - t) * (1 - t) * t + 3 * b * (1 - t) * t * t + t * t * t;
        };
        double lo = 0, hi = 1;
        for (int i = 0; i < 40; ++i) {
            const double mid = (lo + hi) / 2;
            (at(x1, x2, mid) < p ? lo : hi) = mid;
        }
        return at(y1, y2, (lo + hi) / 2);
    };
}

}  // namespace zov::computer
