#include "computer/control/image.hpp"

#include <png.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace zov::computer::image {

namespace {

struct File {
    FILE* f = nullptr;
    explicit File(const std::filesystem::path& p) : f(std::fopen(p.c_str(), "rb")) {}
    ~File() {
        if (f) std::fclose(f);
    }
};

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void jpegFail(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(err->jump, 1);
}

void jpegSilence(j_common_ptr, int) {}
void jpegSilenceOutput(j_common_ptr) {}

}  // namespace

std::optional<Pixels> readPng(const std::filesystem::path& path) {
    File file(path);
    if (!file.f) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    Pixels out;
    std::vector<png_bytep> rows;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_init_io(png, file.f);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (w == 0 || h == 0 || w > 30000 || h > 30000) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Transparent parts on white, as a viewer shows them.
    png_color_16 white{0, 255, 255, 255, 255};
    png_set_background(png, &white, PNG_BACKGROUND_GAMMA_SCREEN, 0, 1.0);
    png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != w * 3) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.rgb.resize(static_cast<std::size_t>(w) * h * 3);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = out.rgb.data() + static_cast<std::size_t>(y) * w * 3;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

std::optional<Pixels> readJpeg(const std::filesystem::path& path) {
    File file(path);
    if (!file.f) return std::nullopt;
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    err.mgr.emit_message = jpegSilence;
    err.mgr.output_message = jpegSilenceOutput;
    Pixels out;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file.f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3 || cinfo.output_width > 30000 || cinfo.output_height > 30000) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

std::optional<Pixels> read(const std::filesystem::path& path) {
    unsigned char head[8] = {};
    {
        File file(path);
        if (!file.f || std::fread(head, 1, sizeof head, file.f) < 3) return std::nullopt;
    }
    if (png_sig_cmp(head, 0, 8) == 0) return readPng(path);
    if (head[0] == 0xFF && head[1] == 0xD8) return readJpeg(path);
    return std::nullopt;
}

std::optional<std::pair<int, int>> pixelSize(const std::filesystem::path& path) {
    unsigned char head[24] = {};
    std::size_t got = 0;
    {
        File file(path);
        if (!file.f) return std::nullopt;
        got = std::fread(head, 1, sizeof head, file.f);
    }
    if (got >= 24 && png_sig_cmp(head, 0, 8) == 0 && std::memcmp(head + 12, "IHDR", 4) == 0) {
        auto be = [&](int o) {
            return (static_cast<std::uint32_t>(head[o]) << 24) | (head[o + 1] << 16) | (head[o + 2] << 8) | head[o + 3];
        };
        std::uint32_t w = be(16), h = be(20);
        if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
        return std::make_pair(static_cast<int>(w), static_cast<int>(h));
    }
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) {
        File file(path);
        if (!file.f) return std::nullopt;
        jpeg_decompress_struct cinfo;
        JpegError err;
        cinfo.err = jpeg_std_error(&err.mgr);
        err.mgr.error_exit = jpegFail;
        err.mgr.emit_message = jpegSilence;
        err.mgr.output_message = jpegSilenceOutput;
        if (setjmp(err.jump)) {
            jpeg_destroy_decompress(&cinfo);
            return std::nullopt;
        }
        jpeg_create_decompress(&cinfo);
        jpeg_stdio_src(&cinfo, file.f);
        jpeg_read_header(&cinfo, TRUE);
        std::pair<int, int> size{static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height)};
        jpeg_destroy_decompress(&cinfo);
        return size;
    }
    return std::nullopt;
}

Pixels thumbnail(const Pixels& source, int maxSide) {
    int longer = std::max(source.width, source.height);
    if (longer <= maxSide || maxSide <= 0) return source;
    double factor = static_cast<double>(maxSide) / longer;
    Pixels out;
    out.width = std::max(1, static_cast<int>(std::lround(source.width * factor)));
    out.height = std::max(1, static_cast<int>(std::lround(source.height * factor)));
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y) {
        int y0 = static_cast<int>(static_cast<long long>(y) * source.height / out.height);
        int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long long>(y + 1) * source.height / out.height));
        for (int x = 0; x < out.width; ++x) {
            int x0 = static_cast<int>(static_cast<long long>(x) * source.width / out.width);
            int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long long>(x + 1) * source.width / out.width));
            unsigned long sum[3] = {0, 0, 0};
            unsigned long n = 0;
            for (int sy = y0; sy < y1 && sy < source.height; ++sy)
                for (int sx = x0; sx < x1 && sx < source.width; ++sx) {
                    const auto* p = &source.rgb[(static_cast<std::size_t>(sy) * source.width + sx) * 3];
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                    ++n;
                }
            auto* q = &out.rgb[(static_cast<std::size_t>(y) * out.width + x) * 3];
            for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(n ? sum[c] / n : 0);
        }
    }
    return out;
}

std::optional<std::string> encodeJpeg(const Pixels& pixels, int quality) {
    if (pixels.width <= 0 || pixels.height <= 0 ||
        pixels.rgb.size() != static_cast<std::size_t>(pixels.width) * pixels.height * 3)
        return std::nullopt;
    jpeg_compress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegFail;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return std::nullopt;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(pixels.width);
    cinfo.image_height = static_cast<JDIMENSION>(pixels.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<std::uint8_t*>(pixels.rgb.data()) +
                       static_cast<std::size_t>(cinfo.next_scanline) * pixels.width * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string out(reinterpret_cast<char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return out;
}

}  // namespace zov::computer::image
