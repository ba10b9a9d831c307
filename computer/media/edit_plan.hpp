#pragma once
// The "bake_edit" job as decoded from its JSON text, and its resolved plan in
// output pixels and milliseconds.
#include <optional>
#include <string>
#include <vector>

namespace zov::computer {

struct EditBakeJob {
    struct Size {
        double w = 0, h = 0;
    };
    struct Rect {
        double x = 0, y = 0, w = 0, h = 0;
    };
    struct Blur {
        double x = 0, y = 0, w = 0, h = 0, strength = 0;
    };
    std::string path;
    std::optional<std::string> camera;
    std::string out;
    std::vector<std::vector<double>> keep;
    Size ref, canvas;
    Rect crop, screen;
    std::optional<std::string> background;
    double cornerRadius = 0;
    std::vector<Blur> blur;
    std::string camera_mode;
    std::optional<Rect> bubble;
    double offsetMs = 0;
    std::vector<std::vector<double>> places;
    std::optional<double> corner, cornerShare;
    std::optional<std::string> audio;

    // nullopt for an empty text, text that is not JSON, or a missing or
    // mistyped key.
    static std::optional<EditBakeJob> decode(const std::string& json);
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const Rect&) const = default;
};

struct RGB {
    double red = 0, green = 0, blue = 0;
    bool operator==(const RGB&) const = default;
};

struct EditPlan {
    struct BlurRegion {
        Rect rect;
        double strength = 0;
    };
    struct Span {
        double at = 0, from = 0, length = 0;
        bool operator==(const Span&) const = default;
    };
    struct Size {
        double width = 0, height = 0;
    };

    Size natural;
    Rect crop;
    Rect screen;
    std::optional<RGB> background;
    double cornerRadius = 0;
    std::vector<BlurRegion> blur;
    std::string cameraMode;
    std::optional<Rect> bubble;
    std::vector<std::vector<double>> places;
    double corner = 0;
    std::optional<double> cornerShare;
    std::vector<Span> spans;

    static std::optional<RGB> color(const std::string& text);
    double sourceMs(double outputMs) const;
    std::optional<Rect> place(double sourceMs) const;

    // Output pixels per ref unit.
    static double scale(const EditBakeJob& job, Size natural);
    // The render size; nullopt when a side is not a usable number of pixels.
    struct RenderSize {
        int width = 0, height = 0;
    };
    static std::optional<RenderSize> renderSize(const EditBakeJob& job, Size natural);

    // The kept stretches of "keep" on a recording of `seconds`: each with its
    // unrounded start and length and the rounded media range inserted.
    struct Stretch {
        double start = 0, length = 0;             // ms, unrounded
        double roundedStart = 0, roundedLength = 0;  // ms, whole
    };
    static std::vector<Stretch> stretches(const std::vector<std::vector<double>>& keep, double seconds);

    static EditPlan make(const EditBakeJob& job, Size natural, const std::vector<Stretch>& kept, bool hasCamera);
};

}  // namespace zov::computer
