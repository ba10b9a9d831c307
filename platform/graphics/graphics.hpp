#pragma once
// Drawing for panels and effects: images over Cairo image surfaces, PNG in and
// out, and text measured through fontconfig and FreeType.
#include <cairo.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zov::platform::graphics {

// sRGB components 0..1.
struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Color&) const = default;
    static Color bytes(int r, int g, int b, double a = 1) { return {r / 255.0, g / 255.0, b / 255.0, a}; }
};

// An ARGB image (premultiplied, Cairo's native layout). Copies share pixels;
// clone() makes an independent one.
class Image {
public:
    // Transparent; sizes below 1 become 1.
    Image(int width, int height);
    Image(const Image& other);
    Image& operator=(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(Image&& other) noexcept;
    ~Image();

    // Four bytes per pixel (red, green, blue, ignored), rows top to bottom.
    static Image fromRgbx(int width, int height, const std::uint8_t* bytes);
    static std::optional<Image> readPng(const std::filesystem::path& path);

    int width() const;
    int height() const;
    cairo_surface_t* surface() const { return surface_; }
    Image clone() const;

    // Un-premultiplied red, green, blue, alpha of one pixel; zeros outside.
    std::array<std::uint8_t, 4> pixel(int x, int y) const;
    // The rectangle (pixels) drawn scaled into width x height, bilinear.
    Image scaled(double x, double y, double w, double h, int width, int height) const;
    bool writePng(const std::filesystem::path& path) const;

private:
    explicit Image(cairo_surface_t* adopted);
    cairo_surface_t* surface_ = nullptr;
};

// A drawing context on an image; all of Cairo is available through cr().
class Canvas {
public:
    explicit Canvas(Image& image);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    cairo_t* cr() const { return cr_; }
    void setColor(const Color& c);

private:
    cairo_t* cr_;
};

enum class Weight { regular, medium, semibold, bold, heavy };

// Whether fontconfig knows a family of exactly this name.
bool fontInstalled(const std::string& family);
// Advance width of the text in the family (falling back to the default sans).
double textWidth(const std::string& text, const std::string& family, double size, Weight weight = Weight::regular);
// Selects a face on a context: the family when installed, else the default sans.
void selectFont(cairo_t* cr, const std::string& family, double size, Weight weight = Weight::regular);

// Blurs the alpha of an image in place with three box passes (close to a
// Gaussian of the given radius in pixels).
void blur(Image& image, double radius);

}  // namespace zov::platform::graphics
