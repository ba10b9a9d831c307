#include "platform/media/asset_io.hpp"

#include "platform/media/decoding.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <vector>

namespace zov::platform::media {

struct Packet::Impl {
    AVPacket* packet = av_packet_alloc();
    AVRational timeBase{1, 1};
    ~Impl() { av_packet_free(&packet); }
};

Packet::Packet(std::unique_ptr<Impl> i) : impl(std::move(i)) {}
Packet::~Packet() = default;
double Packet::time() const {
    const auto ts = impl->packet->pts != AV_NOPTS_VALUE ? impl->packet->pts : impl->packet->dts;
    return ts == AV_NOPTS_VALUE ? 0 : ts * av_q2d(impl->timeBase);
}

struct PacketReader::Impl {
    AVFormatContext* format = nullptr;
    int stream = -1;
    ~Impl() { avformat_close_input(&format); }
};

PacketReader::PacketReader(const std::filesystem::path& path, int trackID) : impl(std::make_unique<Impl>()) {
    av_log_set_level(AV_LOG_QUIET);
    int r = avformat_open_input(&impl->format, path.c_str(), nullptr, nullptr);
    if (r < 0) throw mediaFailure("Cannot Open", -11829, r);
    r = avformat_find_stream_info(impl->format, nullptr);
    if (r < 0) throw mediaFailure("Cannot Open", -11829, r);
    impl->stream = trackID - 1;
    if (impl->stream < 0 || impl->stream >= static_cast<int>(impl->format->nb_streams))
        throwMedia("Cannot Open", AVERROR_STREAM_NOT_FOUND);
}

PacketReader::~PacketReader() = default;

std::unique_ptr<Packet> PacketReader::next() {
    auto p = std::make_unique<Packet::Impl>();
    for (;;) {
        int r = av_read_frame(impl->format, p->packet);
        if (r == AVERROR_EOF) return nullptr;
        if (r < 0) throw mediaFailure("Cannot Read", -11800, r);
        if (p->packet->stream_index == impl->stream) break;
        av_packet_unref(p->packet);
    }
    p->timeBase = impl->format->streams[impl->stream]->time_base;
    return std::make_unique<Packet>(std::move(p));
}

namespace {
void check(int r, const char* what) {
    if (r < 0) throwMedia(what, r);
}
}  // namespace

struct AssetWriter::Impl {
    struct Input {
        AVStream* stream = nullptr;
        AVCodecContext* encoder = nullptr;  // null for passthrough
        int channels = 0;
        std::vector<float> pending;
        std::int64_t pts = 0;
        AVRational sourceTimeBase{1, 1};
    };
    AVFormatContext* out = nullptr;
    std::filesystem::path path;
    std::vector<Input> inputs;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool started = false, finished = false;
    ~Impl() {
        for (auto& i : inputs) avcodec_free_context(&i.encoder);
        av_packet_free(&packet);
        av_frame_free(&frame);
        if (out) {
            if (out->pb) avio_closep(&out->pb);
            avformat_free_context(out);
        }
        if (!finished && started) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    }
    void send(Input& in, AVFrame* f) {
        check(avcodec_send_frame(in.encoder, f), "Cannot Encode");
        for (;;) {
            int r = avcodec_receive_packet(in.encoder, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            check(r, "Cannot Encode");
            av_packet_rescale_ts(packet, in.encoder->time_base, in.stream->time_base);
            packet->stream_index = in.stream->index;
            check(av_interleaved_write_frame(out, packet), "Cannot Save");
        }
    }
    void drain(Input& in, bool all) {
        const int size = in.encoder->frame_size > 0 ? in.encoder->frame_size : 1024;
        std::size_t used = 0;
        const std::size_t ch = static_cast<std::size_t>(in.channels);
        while (in.pending.size() - used >= size * ch || (all && in.pending.size() > used)) {
            const int n = static_cast<int>(std::min<std::size_t>(size, (in.pending.size() - used) / ch));
            av_frame_unref(frame);
            frame->nb_samples = n;
            frame->format = in.encoder->sample_fmt;
            frame->sample_rate = in.encoder->sample_rate;
            av_channel_layout_default(&frame->ch_layout, in.channels);
            check(av_frame_get_buffer(frame, 0), "Cannot Encode");
            const float* src = in.pending.data() + used;
            if (in.encoder->sample_fmt == AV_SAMPLE_FMT_FLTP) {
                for (std::size_t c = 0; c < ch; ++c) {
                    auto* plane = reinterpret_cast<float*>(frame->data[c]);
                    for (int i = 0; i < n; ++i) plane[i] = src[i * ch + c];
                }
            } else {
                std::memcpy(frame->data[0], src, n * ch * sizeof(float));
            }
            frame->pts = in.pts;
            in.pts += n;
            used += n * ch;
            send(in, frame);
        }
        in.pending.erase(in.pending.begin(), in.pending.begin() + static_cast<std::ptrdiff_t>(used));
    }
};

AssetWriter::AssetWriter(const std::filesystem::path& out, const char* muxer, bool optimizeForNetworkUse)
    : impl_(std::make_unique<Impl>()) {
    av_log_set_level(AV_LOG_QUIET);
    impl_->path = out;
    check(avformat_alloc_output_context2(&impl_->out, nullptr, muxer, out.c_str()), "Cannot Save");
    if (optimizeForNetworkUse) av_opt_set(impl_->out->priv_data, "movflags", "faststart", 0);
}

AssetWriter::~AssetWriter() = default;

int AssetWriter::addPassthroughInput(const PacketReader& from, const Transform& transform) {
    Impl::Input in;
    AVStream* source = from.impl->format->streams[from.impl->stream];
    in.stream = avformat_new_stream(impl_->out, nullptr);
    if (!in.stream) throwMedia("Cannot Save", AVERROR(ENOMEM));
    check(avcodec_parameters_copy(in.stream->codecpar, source->codecpar), "Cannot Save");
    in.stream->codecpar->codec_tag = 0;
    in.stream->time_base = source->time_base;
    in.sourceTimeBase = source->time_base;
    if (!transform.isIdentity()) {
        auto* m = av_stream_new_side_data(in.stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof(Transform::matrix));
        if (m) std::memcpy(m, transform.matrix, sizeof(Transform::matrix));
    }
    impl_->inputs.push_back(std::move(in));
    return static_cast<int>(impl_->inputs.size()) - 1;
}

int AssetWriter::addAudioInput(AudioCodec codec, int rate, int channels) {
    Impl::Input in;
    const AVCodec* c = avcodec_find_encoder(codec == AudioCodec::aac ? AV_CODEC_ID_AAC : AV_CODEC_ID_PCM_F32LE);
    if (!c) throwMedia("Cannot Encode", AVERROR_ENCODER_NOT_FOUND);
    in.encoder = avcodec_alloc_context3(c);
    in.encoder->sample_fmt = codec == AudioCodec::aac ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
    in.encoder->sample_rate = rate;
    av_channel_layout_default(&in.encoder->ch_layout, channels);
    if (codec == AudioCodec::aac) in.encoder->bit_rate = 128000L * channels;
    in.encoder->time_base = AVRational{1, rate};
    if (impl_->out->oformat->flags & AVFMT_GLOBALHEADER) in.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    in.channels = channels;
    int r = avcodec_open2(in.encoder, c, nullptr);
    if (r < 0) {
        avcodec_free_context(&in.encoder);
        throwMedia("Cannot Encode", r);
    }
    in.stream = avformat_new_stream(impl_->out, nullptr);
    check(avcodec_parameters_from_context(in.stream->codecpar, in.encoder), "Cannot Encode");
    in.stream->time_base = in.encoder->time_base;
    impl_->inputs.push_back(std::move(in));
    return static_cast<int>(impl_->inputs.size()) - 1;
}

void AssetWriter::startWriting() {
    std::error_code ec;
    std::filesystem::remove(impl_->path, ec);
    impl_->started = true;
    int r = avio_open(&impl_->out->pb, impl_->path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) throw mediaFailure("Cannot Save", -11823, r);
    check(avformat_write_header(impl_->out, nullptr), "Cannot Save");
}

void AssetWriter::append(int input, Packet& packet) {
    auto& in = impl_->inputs.at(input);
    AVPacket* p = packet.impl->packet;
    av_packet_rescale_ts(p, packet.impl->timeBase, in.stream->time_base);
    p->stream_index = in.stream->index;
    p->pos = -1;
    check(av_interleaved_write_frame(impl_->out, p), "Cannot Save");
}

void AssetWriter::appendAudio(int input, const float* interleaved, int frames) {
    auto& in = impl_->inputs.at(input);
    in.pending.insert(in.pending.end(), interleaved, interleaved + static_cast<std::size_t>(frames) * in.channels);
    impl_->drain(in, false);
}

void AssetWriter::finishWriting() {
    for (auto& in : impl_->inputs)
        if (in.encoder) {
            impl_->drain(in, true);
            impl_->send(in, nullptr);
        }
    check(av_write_trailer(impl_->out), "Cannot Save");
    check(avio_closep(&impl_->out->pb), "Cannot Save");
    impl_->finished = true;
}

void AssetWriter::cancelWriting() {
    if (impl_->out && impl_->out->pb) avio_closep(&impl_->out->pb);
    std::error_code ec;
    std::filesystem::remove(impl_->path, ec);
    impl_->finished = true;
}

}  // namespace zov::platform::media
