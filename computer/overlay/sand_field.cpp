#include "computer/overlay/sand_field.hpp"

#include <algorithm>
#include <cmath>

namespace zov::computer {

namespace {
double smoothstep(double q) {
    if (q <= 0) return 0;
    if (q >= 1) return 1;
    return q * q * (3 - 2 * q);
}
int pixels(double points) {
    const double p = std::trunc(2 * points);
    return std::isfinite(p) && p > 2 ? static_cast<int>(std::min(p, 16384.0)) : 2;
}
}  // namespace

std::optional<SandField::Bitmap> SandField::render(double width, double height, double spread, bool light,
                                                   double time, bool command, const std::array<double, 4>& mounds,
                                                   double think) {
    Bitmap out;
    out.width = pixels(width);
    out.height = pixels(height);
    const int W = out.width, H = out.height;
    out.bytes.assign(static_cast<std::size_t>(W) * H * 4, 255);
    const double t = time, F = H, G = W;

    const double C = std::min(F, G) * 0.4 * (1 + 0.07 * std::sin(3.1 * t));
    const double E = 0.6 * C;
    const double Q = std::max(1 - 0.6 * spread, 0.35);
    const double J = 0.5 * F + 0.55 * spread * spread * F;
    const double sigma = (std::fmod(t, 1.5) / 1.5) * 1.5 - 0.25;
    const double ink[3] = {command ? 180.0 : 122.0, command ? 156.0 : 200.0, command ? 248.0 : 240.0};
    const double bg[3] = {light ? 17.0 : 255.0, light ? 18.0 : 255.0, light ? 20.0 : 255.0};
    const double g = light ? 0.5 : 0.36;
    static constexpr double centres[4] = {0.4, 0.62, 0.15, 0.87};

    for (int i = 0; i < W; ++i) {
        const double K = i / G;
        double A = 0;
        if (think > 0.001) {
            const double s = (K - sigma) / 0.24;
            A = think * std::exp(-s * s);
        }
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
            const double s = (K - centres[k]) / 0.14;
            sum += mounds[k] * std::exp(-s * s);
        }
        const double w = std::min(sum, 1.0) * 0.85 + 0.1;
        double v = (1 - w) * F;
        if (think > 0.001)
            v = v + think * ((1 - (0.2 + 0.04 * std::sin(2 * M_PI * 1.5 * K - 2.2 * t) + 0.1 * A)) * F - v);
        const double x = (i - 0.5 * G) / (1 + 2.2 * spread);
        for (int j = 0; j < H; ++j) {
            const double u = smoothstep((j - v) / (0.75 * F) + 0.5);
            double b = 0;
            if (1 - spread > 0.01) {
                const double y = (j - J) / Q;
                const double theta = std::atan2(y, x);
                const double rho = std::sqrt(x * x + y * y);
                b = smoothstep(
                    (C * (1 + 0.12 * std::sin(3 * theta + 4.3 * t) + 0.07 * std::sin(5 * theta - 6.1 * t)) - rho) / E +
                    0.5);
            }
            double D = (1 - spread) * b + spread * u;
            if (A > 0.001) D = std::min(D + 0.3 * A * u, 1.0);
            const double T = (bayer[(i % 4) + 4 * (j % 4)] + 0.5) / 16;
            const double o = T < D ? std::min(0.75 * std::pow(D, 1.4) + 0.25, 1.0)
                                   : 0.28 * A * (1 - j / F) * (1 - u) + g * std::pow(D, 2.4);
            std::uint8_t* px = out.bytes.data() + 4 * (static_cast<std::size_t>(i) + static_cast<std::size_t>(W) * j);
            for (int c = 0; c < 3; ++c)
                px[c] = static_cast<std::uint8_t>(std::clamp(bg[c] + (ink[c] - bg[c]) * o, 0.0, 255.0));
        }
    }
    return out;
}

}  // namespace zov::computer
