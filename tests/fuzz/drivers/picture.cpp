// A small video or still picture made from the bytes (size, pixel format,
// frame count, container, turn and pixels all taken from them), then decoded,
// turned and scaled as the GIF maker and the bakes do. Pictures must come out
// of the asked size with whole padded lines.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

#include "platform/media/stills.hpp"
#include "tests/fuzz/drivers/drivers.hpp"

namespace zov::fuzz {
namespace {

namespace media = platform::media;
namespace fs = std::filesystem;

enum Mode { rawInNut, jpegInMov, jpegImage, pngImage, modeCount };

constexpr AVPixelFormat kRawFormats[] = {
    AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P, AV_PIX_FMT_NV12,    AV_PIX_FMT_RGB24,
    AV_PIX_FMT_BGR24,   AV_PIX_FMT_BGRA,    AV_PIX_FMT_RGBA,    AV_PIX_FMT_GRAY8,   AV_PIX_FMT_YUYV422,
    AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_P010LE, AV_PIX_FMT_RGB565LE, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_GBRP,
    AV_PIX_FMT_YUVA420P, AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV410P, AV_PIX_FMT_MONOBLACK, AV_PIX_FMT_PAL8,
};
// Widths the media jobs ask for, and the ones phones and screens give.
constexpr int kWidths[] = {960, 640, 480, 328, 360, 1080, 200, 1};

void check(bool ok) {
    if (!ok) std::abort();
}

void checkPicture(const media::Picture& p, int width, int height) {
    check(p.width == width && p.height == height);
    check(p.stride >= p.width * 4 && p.stride % media::kPictureAlignment == 0);
    check(p.bgra.size() >= static_cast<std::size_t>(p.stride) * p.height + media::kPictureSpare);
}

struct Shape {
    int width, height, frames, format, target, turn;
    Mode mode;
};

// Fills the frame's buffers with the pixel bytes, cyclically.
void fill(AVFrame* f, const std::uint8_t* pixels, std::size_t size, std::size_t& at) {
    for (AVBufferRef* b : f->buf) {
        if (!b) continue;
        for (std::size_t i = 0; i < b->size; ++i) {
            b->data[i] = size ? pixels[at % size] : static_cast<std::uint8_t>(i * 7);
            ++at;
        }
    }
}

// Encodes the frames with `codec` into `path` (one bare image when `muxer`
// is null). False when the library refuses the shape.
bool write(const fs::path& path, const Shape& s, AVCodecID id, const char* muxer, const std::uint8_t* pixels,
           std::size_t size) {
    const AVCodec* codec = avcodec_find_encoder(id);
    if (!codec) return false;
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    AVFormatContext* out = nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::ofstream image;
    bool ok = false;
    do {
        AVPixelFormat format = kRawFormats[s.format % std::size(kRawFormats)];
        if (id != AV_CODEC_ID_RAWVIDEO && codec->pix_fmts) {
            int n = 0;
            while (codec->pix_fmts[n] != AV_PIX_FMT_NONE) ++n;
            format = codec->pix_fmts[s.format % n];
        }
        enc->width = s.width;
        enc->height = s.height;
        enc->pix_fmt = format;
        enc->time_base = AVRational{1, 10};
        enc->color_range = AVCOL_RANGE_JPEG;
        enc->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
        AVStream* st = nullptr;
        if (muxer) {
            if (avformat_alloc_output_context2(&out, nullptr, muxer, path.c_str()) < 0) break;
            if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        if (avcodec_open2(enc, codec, nullptr) < 0) break;
        if (muxer) {
            st = avformat_new_stream(out, nullptr);
            if (!st || avcodec_parameters_from_context(st->codecpar, enc) < 0) break;
            st->time_base = enc->time_base;
            if (s.turn) {
                auto* matrix = reinterpret_cast<std::int32_t*>(
                    av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
                if (matrix) av_display_rotation_set(matrix, -90.0 * s.turn);
            }
            if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 || avformat_write_header(out, nullptr) < 0)
                break;
        } else {
            image.open(path, std::ios::binary);
        }
        frame->format = format;
        frame->width = s.width;
        frame->height = s.height;
        if (av_frame_get_buffer(frame, 0) < 0) break;
        std::size_t at = 0;
        bool failed = false;
        auto drain = [&] {
            while (avcodec_receive_packet(enc, packet) == 0) {
                if (muxer) {
                    av_packet_rescale_ts(packet, enc->time_base, st->time_base);
                    packet->stream_index = st->index;
                    if (av_interleaved_write_frame(out, packet) < 0) failed = true;
                } else {
                    image.write(reinterpret_cast<const char*>(packet->data), packet->size);
                }
                av_packet_unref(packet);
            }
        };
        for (int i = 0; i < s.frames && !failed; ++i) {
            if (av_frame_make_writable(frame) < 0) failed = true;
            fill(frame, pixels, size, at);
            frame->pts = i;
            if (avcodec_send_frame(enc, frame) < 0) failed = true;
            drain();
        }
        avcodec_send_frame(enc, nullptr);
        drain();
        if (failed) break;
        if (muxer && av_write_trailer(out) < 0) break;
        ok = true;
    } while (false);
    if (out) {
        if (out->pb) avio_closep(&out->pb);
        avformat_free_context(out);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    return ok;
}

void decodeAndScale(const fs::path& path, const Shape& s) {
    const int width = kWidths[s.target % std::size(kWidths)];
    if (s.mode == jpegImage || s.mode == pngImage) {
        // The GIF maker's frames from image files.
        if (auto p = media::thumbnail(path, width)) {
            check(p->width <= std::max(width, 1) && p->height <= std::max(width, 1));
            checkPicture(*p, p->width, p->height);
            checkPicture(media::scalePicture(*p, s.width % 97 + 1, s.height % 89 + 1), s.width % 97 + 1,
                         s.height % 89 + 1);
        }
        return;
    }
    // The GIF maker's frames from a video, and what the export makes of them.
    auto asset = media::Asset::load(path);
    media::ImageGenerator generator(*asset);
    for (int i = 0; i < s.frames; ++i)
        if (auto p = generator.copyImage(i / 10.0, 0.05, width, 4 * width)) {
            checkPicture(*p, p->width, p->height);
            const media::Picture turned = media::rotatePicture(*p, 90 * s.turn);
            checkPicture(turned, s.turn % 2 ? p->height : p->width, s.turn % 2 ? p->width : p->height);
            checkPicture(media::scalePicture(turned, s.width, s.height), s.width, s.height);
        }
}

}  // namespace

int picture(const std::uint8_t* data, std::size_t size) {
    if (size < 8) return 0;
    Shape s{};
    s.width = 1 + (data[0] | data[1] << 8) % 2048;
    s.height = 1 + (data[2] | data[3] << 8) % 2048;
    // At most a portrait phone picture's area, so one input stays quick.
    s.height = std::max(1, std::min(s.height, 1080 * 1920 / s.width));
    s.format = data[4];
    s.mode = static_cast<Mode>(data[5] % modeCount);
    s.frames = s.mode == jpegImage || s.mode == pngImage ? 1 : 1 + data[5] / modeCount % 4;
    s.target = data[6];
    s.turn = data[7] % 4;
    av_log_set_level(AV_LOG_QUIET);

    const fs::path folder = fs::temp_directory_path() / ("zov-fuzz-picture-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(folder, ec);
    const char* names[] = {"clip.nut", "clip.mov", "still.jpg", "still.png"};
    const fs::path path = folder / names[s.mode];
    const AVCodecID codecs[] = {AV_CODEC_ID_RAWVIDEO, AV_CODEC_ID_MJPEG, AV_CODEC_ID_MJPEG, AV_CODEC_ID_PNG};
    const char* muxers[] = {"nut", "mov", nullptr, nullptr};
    try {
        if (write(path, s, codecs[s.mode], muxers[s.mode], data + 8, size - 8)) decodeAndScale(path, s);
    } catch (const std::exception&) {
    }
    fs::remove_all(folder, ec);
    return 0;
}

}  // namespace zov::fuzz
