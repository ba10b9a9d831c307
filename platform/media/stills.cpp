#include "platform/media/stills.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace zov::platform::media {

ImageGenerator::ImageGenerator(const Asset& asset) {
    auto video = asset.tracks(MediaType::video);
    if (video.empty()) throwMedia("Cannot Decode", AVERROR_STREAM_NOT_FOUND);
    source_ = std::make_unique<VideoSource>(asset.path(), video[0].id - 1);
    clockwise_ = video[0].preferredTransform.clockwiseDegrees();
    duration_ = asset.duration();
}

std::optional<Picture> ImageGenerator::copyImage(double t, double tolerance, int maxWidth, int maxHeight) {
    if (!std::isfinite(t) || t < -tolerance || t > duration_ + tolerance) return std::nullopt;
    std::shared_ptr<Picture> p;
    try {
        p = source_->pictureAt(t);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
    if (!p) return std::nullopt;
    Picture upright = rotatePicture(*p, clockwise_);
    int w, h;
    fitWithin(upright.width, upright.height, maxWidth, maxHeight, w, h);
    return scalePicture(upright, w, h);
}

namespace {

Picture flipped(const Picture& p) {
    Picture out = p;
    for (int y = 0; y < p.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(out.line(y));
        std::reverse(row, row + p.width);
    }
    return out;
}

Picture upright(const Picture& p) {
    switch (p.orientation) {
    case 2: return flipped(p);
    case 3: return rotatePicture(p, 180);
    case 4: return flipped(rotatePicture(p, 180));
    case 5: return flipped(rotatePicture(p, 90));
    case 6: return rotatePicture(p, 90);
    case 7: return flipped(rotatePicture(p, 270));
    case 8: return rotatePicture(p, 270);
    default: return p;
    }
}

}  // namespace

bool opensAsImage(const std::filesystem::path& path) {
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return false;
    bool ok = avformat_find_stream_info(f, nullptr) >= 0 &&
              av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0;
    avformat_close_input(&f);
    return ok;
}

std::optional<Picture> thumbnail(const std::filesystem::path& path, int maxPixelSize) {
    try {
        AVFormatContext* f = nullptr;
        av_log_set_level(AV_LOG_QUIET);
        if (avformat_open_input(&f, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
        int stream = avformat_find_stream_info(f, nullptr) >= 0
                         ? av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                         : -1;
        avformat_close_input(&f);
        if (stream < 0) return std::nullopt;
        VideoSource source(path, stream);
        auto p = source.pictureAt(0);
        if (!p) return std::nullopt;
        Picture u = upright(*p);
        int w, h;
        fitWithin(u.width, u.height, maxPixelSize, maxPixelSize, w, h);
        return scalePicture(u, w, h);
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

namespace {

// Filter graphs serve animated stills alone: their library, with the thirty
// or so it loads in turn, is opened on first use, so that starting a program
// does not load them all.
struct Filters {
    decltype(&avfilter_graph_alloc) graphAlloc = nullptr;
    decltype(&avfilter_graph_free) graphFree = nullptr;
    decltype(&avfilter_get_by_name) byName = nullptr;
    decltype(&avfilter_graph_create_filter) createFilter = nullptr;
    decltype(&avfilter_inout_alloc) inoutAlloc = nullptr;
    decltype(&avfilter_inout_free) inoutFree = nullptr;
    decltype(&avfilter_graph_parse_ptr) parse = nullptr;
    decltype(&avfilter_graph_config) config = nullptr;
    decltype(&av_buffersrc_add_frame) addFrame = nullptr;
    decltype(&av_buffersink_get_frame) getFrame = nullptr;
};

// Absent when the library or one of its functions can't be had.
const Filters* filters() {
    static const std::optional<Filters> loaded = []() -> std::optional<Filters> {
        void* handle = dlopen(ZOV_AVFILTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) handle = dlopen(ZOV_AVFILTER_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return std::nullopt;
        Filters f;
        bool all = true;
        auto take = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            all = all && fn;
        };
        take(f.graphAlloc, "avfilter_graph_alloc");
        take(f.graphFree, "avfilter_graph_free");
        take(f.byName, "avfilter_get_by_name");
        take(f.createFilter, "avfilter_graph_create_filter");
        take(f.inoutAlloc, "avfilter_inout_alloc");
        take(f.inoutFree, "avfilter_inout_free");
        take(f.parse, "avfilter_graph_parse_ptr");
        take(f.config, "avfilter_graph_config");
        take(f.addFrame, "av_buffersrc_add_frame");
        take(f.getFrame, "av_buffersink_get_frame");
        if (!all) return std::nullopt;
        return f;
    }();
    return loaded ? &*loaded : nullptr;
}

struct Graph {
    explicit Graph(const Filters& av) : av(av), graph(av.graphAlloc()) {}
    ~Graph() { av.graphFree(&graph); }
    const Filters& av;
    AVFilterGraph* graph;
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
};

struct GifOut {
    AVFormatContext* out = nullptr;
    AVCodecContext* encoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ~GifOut() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        if (out) {
            if (out->pb) avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }
};

}  // namespace

bool writeGif(const std::filesystem::path& path, const std::vector<Picture>& frames) {
    av_log_set_level(AV_LOG_QUIET);
    if (frames.empty()) return false;
    const int width = frames[0].width, height = frames[0].height;
    if (width < 1 || height < 1) return false;

    const Filters* av = filters();
    if (!av) return false;
    Graph g(*av);
    char args[256];
    std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/100:pixel_aspect=1/1", width, height,
                  AV_PIX_FMT_BGRA);
    if (!g.graph ||
        av->createFilter(&g.source, av->byName("buffer"), "in", args, nullptr, g.graph) < 0 ||
        av->createFilter(&g.sink, av->byName("buffersink"), "out", nullptr, nullptr, g.graph) < 0)
        return false;
    AVFilterInOut* outputs = av->inoutAlloc();
    AVFilterInOut* inputs = av->inoutAlloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = g.source;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = g.sink;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    int r = av->parse(g.graph, "split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse", &inputs, &outputs,
                      nullptr);
    av->inoutFree(&inputs);
    av->inoutFree(&outputs);
    if (r < 0 || av->config(g.graph, nullptr) < 0) return false;

    std::error_code ec;
    GifOut o;
    if (avformat_alloc_output_context2(&o.out, nullptr, "gif", path.c_str()) < 0) return false;
    const AVCodec* gif = avcodec_find_encoder(AV_CODEC_ID_GIF);
    if (!gif) return false;
    o.encoder = avcodec_alloc_context3(gif);
    o.encoder->width = width;
    o.encoder->height = height;
    o.encoder->pix_fmt = AV_PIX_FMT_PAL8;
    o.encoder->time_base = AVRational{1, 100};
    if (avcodec_open2(o.encoder, gif, nullptr) < 0) return false;
    AVStream* st = avformat_new_stream(o.out, nullptr);
    if (!st || avcodec_parameters_from_context(st->codecpar, o.encoder) < 0) return false;
    st->time_base = o.encoder->time_base;
    av_opt_set_int(o.out->priv_data, "loop", 0, 0);
    // The last frame is shown as long as the alternation gives it.
    const auto pts = [](std::size_t i) { return static_cast<std::int64_t>(std::llround(static_cast<double>(i) * 12.5)); };
    av_opt_set_int(o.out->priv_data, "final_delay", pts(frames.size()) - pts(frames.size() - 1), 0);
    if (avio_open(&o.out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    auto fail = [&] {
        avio_closep(&o.out->pb);
        std::filesystem::remove(path, ec);
        return false;
    };
    if (avformat_write_header(o.out, nullptr) < 0) return fail();

    auto drainEncoder = [&]() -> bool {
        for (;;) {
            int e = avcodec_receive_packet(o.encoder, o.packet);
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
            if (e < 0) return false;
            av_packet_rescale_ts(o.packet, o.encoder->time_base, st->time_base);
            o.packet->stream_index = st->index;
            if (av_interleaved_write_frame(o.out, o.packet) < 0) return false;
        }
    };
    auto drainGraph = [&]() -> bool {
        for (;;) {
            int e = av->getFrame(g.sink, o.frame);
            if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return true;
            if (e < 0) return false;
            const bool ok = avcodec_send_frame(o.encoder, o.frame) >= 0 && drainEncoder();
            av_frame_unref(o.frame);
            if (!ok) return false;
        }
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Picture& src = frames[i];
        Picture sized = src.width == width && src.height == height ? Picture{} : scalePicture(src, width, height);
        const Picture& p = sized.bgra.empty() ? src : sized;
        AVFrame* f = av_frame_alloc();
        f->format = AV_PIX_FMT_BGRA;
        f->width = width;
        f->height = height;
        if (av_frame_get_buffer(f, 0) < 0) {
            av_frame_free(&f);
            return fail();
        }
        for (int y = 0; y < height; ++y)
            std::memcpy(f->data[0] + static_cast<std::size_t>(y) * f->linesize[0], p.line(y),
                        static_cast<std::size_t>(width) * 4);
        f->pts = pts(i);
        const int e = av->addFrame(g.source, f);
        av_frame_free(&f);
        if (e < 0 || !drainGraph()) return fail();
    }
    if (av->addFrame(g.source, nullptr) < 0 || !drainGraph()) return fail();
    if (avcodec_send_frame(o.encoder, nullptr) < 0 || !drainEncoder()) return fail();
    if (av_write_trailer(o.out) < 0 || avio_closep(&o.out->pb) < 0) return fail();
    return true;
}

}  // namespace zov::platform::media
