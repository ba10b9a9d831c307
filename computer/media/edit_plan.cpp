#include "computer/media/edit_plan.hpp"

#include "computer/media/bubble_compositor.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace zov::computer {

using nlohmann::json;

namespace {

struct Bad {};

const json* required(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) throw Bad{};
    return &*it;
}
const json* optional(const json& o, const char* key) {
    auto it = o.find(key);
    return it == o.end() || it->is_null() ? nullptr : &*it;
}
double number(const json& v) {
    if (!v.is_number()) throw Bad{};
    return v.get<double>();
}
std::string text(const json& v) {
    if (!v.is_string()) throw Bad{};
    return v.get<std::string>();
}
const json& object(const json& v) {
    if (!v.is_object()) throw Bad{};
    return v;
}
std::vector<std::vector<double>> numberLists(const json& v) {
    if (!v.is_array()) throw Bad{};
    std::vector<std::vector<double>> out;
    for (const auto& inner : v) {
        if (!inner.is_array()) throw Bad{};
        std::vector<double> row;
        for (const auto& n : inner) row.push_back(number(n));
        out.push_back(std::move(row));
    }
    return out;
}
EditBakeJob::Size size(const json& v) {
    const json& o = object(v);
    return {number(*required(o, "w")), number(*required(o, "h"))};
}
EditBakeJob::Rect rect(const json& v) {
    const json& o = object(v);
    return {number(*required(o, "x")), number(*required(o, "y")), number(*required(o, "w")), number(*required(o, "h"))};
}

double roundHalfAway(double v) { return std::round(v); }

}  // namespace

std::optional<EditBakeJob> EditBakeJob::decode(const std::string& text_) {
    json j = json::parse(text_, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    try {
        EditBakeJob job;
        job.path = text(*required(j, "path"));
        if (auto* v = optional(j, "camera")) job.camera = text(*v);
        job.out = text(*required(j, "out"));
        job.keep = numberLists(*required(j, "keep"));
        job.ref = size(*required(j, "ref"));
        job.canvas = size(*required(j, "canvas"));
        job.crop = rect(*required(j, "crop"));
        job.screen = rect(*required(j, "screen"));
        if (auto* v = optional(j, "background")) job.background = text(*v);
        job.cornerRadius = number(*required(j, "cornerRadius"));
        const json& blur = *required(j, "blur");
        if (!blur.is_array()) throw Bad{};
        for (const auto& b : blur) {
            const json& o = object(b);
            job.blur.push_back({number(*required(o, "x")), number(*required(o, "y")), number(*required(o, "w")),
                                number(*required(o, "h")), number(*required(o, "strength"))});
        }
        job.camera_mode = text(*required(j, "camera_mode"));
        if (auto* v = optional(j, "bubble")) job.bubble = rect(*v);
        job.offsetMs = number(*required(j, "offsetMs"));
        job.places = numberLists(*required(j, "places"));
        if (auto* v = optional(j, "corner")) job.corner = number(*v);
        if (auto* v = optional(j, "cornerShare")) job.cornerShare = number(*v);
        if (auto* v = optional(j, "audio")) job.audio = text(*v);
        return job;
    } catch (const Bad&) {
        return std::nullopt;
    }
}

std::optional<RGB> EditPlan::color(const std::string& input) {
    // Trim spaces, tabs and the other space separators (not line breaks).
    static const char* const wide[] = {"\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
                                       "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
                                       "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                       "\xE3\x80\x80"};
    std::string s = input;
    auto trimOnce = [&](bool front) {
        if (s.empty()) return false;
        char c = front ? s.front() : s.back();
        if (c == ' ' || c == '\t') {
            if (front) s.erase(0, 1);
            else s.pop_back();
            return true;
        }
        for (const char* w : wide) {
            const std::string t(w);
            if (s.size() >= t.size() &&
                (front ? s.compare(0, t.size(), t) == 0 : s.compare(s.size() - t.size(), t.size(), t) == 0)) {
                if (front) s.erase(0, t.size());
                else s.erase(s.size() - t.size());
                return true;
            }
        }
        return false;
    };
    while (trimOnce(true)) {}
    while (trimOnce(false)) {}
    if (!s.empty() && s[0] == '#') s.erase(0, 1);
    if (s.size() == 3) s = std::string{s[0], s[0], s[1], s[1], s[2], s[2]};
    if (s.size() != 6) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else if (c == '+' && i == 0) continue;
        else return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return RGB{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0};
}

double EditPlan::sourceMs(double t) const {
    for (auto it = spans.rbegin(); it != spans.rend(); ++it)
        if (it->at <= t) return it->from + std::min(it->length, t - it->at);
    return t;
}

std::optional<Rect> EditPlan::place(double sourceMs_) const {
    auto p = rowPlace(places, sourceMs_);
    if (!p) return std::nullopt;
    return Rect{p->x, p->y, p->width, p->height};
}

double EditPlan::scale(const EditBakeJob& job, Size natural) { return natural.width / std::max(job.ref.w, 1.0); }

std::optional<EditPlan::RenderSize> EditPlan::renderSize(const EditBakeJob& job, Size natural) {
    const double s = scale(job, natural);
    auto even = [](double v) -> std::optional<int> {
        const double r = roundHalfAway(v);
        if (!std::isfinite(r) || r > 16384) return std::nullopt;
        if (r < 2) return 2;
        return static_cast<int>(r) & ~1;
    };
    auto w = even(job.canvas.w * s), h = even(job.canvas.h * s);
    if (!w || !h) return std::nullopt;
    return RenderSize{*w, *h};
}

std::vector<EditPlan::Stretch> EditPlan::stretches(const std::vector<std::vector<double>>& keep, double seconds) {
    std::vector<Stretch> out;
    for (const auto& e : keep) {
        if (e.size() != 2) continue;
        const double start = e[0] < 0 ? 0 : e[0];
        const double end = std::min(e[1], seconds * 1000);
        const double length = end - start;
        if (!(length > 10) || !std::isfinite(length) || !std::isfinite(start)) continue;
        out.push_back({start, length, roundHalfAway(start), roundHalfAway(length)});
    }
    return out;
}

EditPlan EditPlan::make(const EditBakeJob& job, Size natural, const std::vector<Stretch>& kept, bool hasCamera) {
    EditPlan p;
    const double s = scale(job, natural);
    p.natural = natural;
    p.crop = {job.crop.x * natural.width, job.crop.y * natural.height, job.crop.w * natural.width,
              job.crop.h * natural.height};
    p.screen = {job.screen.x * s, job.screen.y * s, job.screen.w * s, job.screen.h * s};
    if (job.background) p.background = color(*job.background);
    p.cornerRadius = job.cornerRadius * s;
    for (const auto& b : job.blur) p.blur.push_back({{b.x, b.y, b.w, b.h}, b.strength * s});
    p.cameraMode = hasCamera ? job.camera_mode : "off";
    if (job.bubble) p.bubble = Rect{job.bubble->x * s, job.bubble->y * s, job.bubble->w * s, job.bubble->h * s};
    p.places = placementRows(job.places);
    p.corner = job.corner ? *job.corner : 32 / std::max(natural.width, 1.0);
    p.cornerShare = job.cornerShare;
    double cursor = 0;
    for (const auto& k : kept) {
        p.spans.push_back({cursor, k.start, k.length});
        cursor += k.roundedLength;
    }
    return p;
}

}  // namespace zov::computer
