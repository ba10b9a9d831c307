#include "platform/media/export.hpp"

#include "platform/media/transcode.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <functional>
#include <string>

namespace zov::platform::media {

namespace {

std::string errorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

void exportCheck(int code, const std::string& what) {
    if (code < 0) throw MediaError(what + ": " + errorText(code));
}

struct Input {
    AVFormatContext* format = nullptr;
    ~Input() { avformat_close_input(&format); }
};

struct Codec {
    AVCodecContext* ctx = nullptr;
    ~Codec() { avcodec_free_context(&ctx); }
};

struct Output {
    AVFormatContext* format = nullptr;
    bool opened = false;
    ~Output() {
        if (format) {
            if (opened) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

struct Resampler {
    SwrContext* swr = nullptr;
    ~Resampler() { swr_free(&swr); }
};

struct Fifo {
    AVAudioFifo* fifo = nullptr;
    ~Fifo() {
        if (fifo) av_audio_fifo_free(fifo);
    }
};

struct AVFrameHolder {
    AVFrame* f = av_frame_alloc();
    ~AVFrameHolder() { av_frame_free(&f); }
};

struct AVPacketHolder {
    AVPacket* p = av_packet_alloc();
    ~AVPacketHolder() { av_packet_free(&p); }
};

// The n-th audio stream's index, or -1.
int nthAudio(AVFormatContext* format, int n) {
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && n-- == 0) return static_cast<int>(i);
    return -1;
}

int openAudio(const std::filesystem::path& media, Input& in, int track = -1) {
    // The library's own diagnostics would land on standard error, which
    // belongs to the programs' failure lines; errors come back as MediaError.
    av_log_set_level(AV_LOG_QUIET);
    exportCheck(avformat_open_input(&in.format, media.c_str(), nullptr, nullptr), "Cannot open " + media.string());
    exportCheck(avformat_find_stream_info(in.format, nullptr), "Cannot read " + media.string());
    if (track >= 0) return nthAudio(in.format, track);
    return av_find_best_stream(in.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
}

int chooseRate(int source) {
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};
    for (int r : rates)
        if (r == source) return r;
    return source > 48000 ? 48000 : (source >= 44100 ? 44100 : 48000);
}

}  // namespace

std::unique_ptr<AudioExportSession> AudioExportSession::make(const std::filesystem::path& media, int audioTrack) {
    Input in;
    int stream = -1;
    try {
        stream = openAudio(media, in, audioTrack);
    } catch (const MediaError&) {
        return std::unique_ptr<AudioExportSession>(new AudioExportSession(media, audioTrack));
    }
    if (stream < 0) return nullptr;
    return std::unique_ptr<AudioExportSession>(new AudioExportSession(media, audioTrack));
}

void transcodeAudioTrack(const std::filesystem::path& media, const std::filesystem::path& output,
                         const AudioEncoding& encoding) {
    Input in;
    const int streamIndex = openAudio(media, in, encoding.audioTrack);
    if (streamIndex < 0) throw MediaError("No audio track in " + media.string());
    AVStream* inStream = in.format->streams[streamIndex];

    Codec dec;
    const AVCodec* decoder = avcodec_find_decoder(inStream->codecpar->codec_id);
    if (!decoder) throw MediaError("No decoder for the audio of " + media.string());
    dec.ctx = avcodec_alloc_context3(decoder);
    exportCheck(avcodec_parameters_to_context(dec.ctx, inStream->codecpar), "Decoder set-up");
    exportCheck(avcodec_open2(dec.ctx, decoder, nullptr), "Cannot open the audio decoder");
    if (dec.ctx->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
        const int n = std::max(dec.ctx->ch_layout.nb_channels, 1);
        av_channel_layout_uninit(&dec.ctx->ch_layout);
        av_channel_layout_default(&dec.ctx->ch_layout, n);
    }

    Codec enc;
    const AVCodec* encoder = avcodec_find_encoder_by_name(encoding.encoder);
    if (!encoder) throw MediaError(std::string("No ") + encoding.name + " encoder");
    enc.ctx = avcodec_alloc_context3(encoder);
    enc.ctx->sample_fmt = static_cast<AVSampleFormat>(encoding.sampleFormat);
    enc.ctx->sample_rate = encoding.rate ? encoding.rate(dec.ctx->sample_rate) : dec.ctx->sample_rate;
    const bool mono = dec.ctx->ch_layout.nb_channels == 1;
    av_channel_layout_default(&enc.ctx->ch_layout, mono ? 1 : 2);
    enc.ctx->bit_rate = mono ? encoding.monoBitRate : encoding.stereoBitRate;
    enc.ctx->time_base = AVRational{1, enc.ctx->sample_rate};

    Output out;
    exportCheck(avformat_alloc_output_context2(&out.format, nullptr, encoding.muxer, output.c_str()),
          std::string("Cannot create the ") + encoding.container + " file");
    if (out.format->oformat->flags & AVFMT_GLOBALHEADER) enc.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    exportCheck(avcodec_open2(enc.ctx, encoder, nullptr), std::string("Cannot open the ") + encoding.name + " encoder");
    AVStream* outStream = avformat_new_stream(out.format, nullptr);
    if (!outStream) throw MediaError("Cannot add the audio stream");
    exportCheck(avcodec_parameters_from_context(outStream->codecpar, enc.ctx), "Encoder parameters");
    outStream->time_base = enc.ctx->time_base;
    exportCheck(avio_open(&out.format->pb, output.c_str(), AVIO_FLAG_WRITE), "Cannot write " + output.string());
    out.opened = true;
    exportCheck(avformat_write_header(out.format, nullptr), std::string("Cannot write the ") + encoding.container + " header");

    // What the resampler reads. Formats whose frames carry their own headers
    // (MPEG audio) may change channels, sample type or rate between frames;
    // the resampler is then set up anew for them.
    struct {
        int channels, format, rate;
    } reading{};
    Resampler rs;
    auto readFrom = [&](const AVChannelLayout& layout, int format, int rate) {
        swr_free(&rs.swr);
        AVChannelLayout in{};
        if (layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in, std::max(layout.nb_channels, 1));
        else exportCheck(av_channel_layout_copy(&in, &layout), "Resampler set-up");
        const int r = swr_alloc_set_opts2(&rs.swr, &enc.ctx->ch_layout, enc.ctx->sample_fmt, enc.ctx->sample_rate, &in,
                                          static_cast<AVSampleFormat>(format), rate, 0, nullptr);
        av_channel_layout_uninit(&in);
        exportCheck(r, "Resampler set-up");
        exportCheck(swr_init(rs.swr), "Resampler set-up");
        reading = {layout.nb_channels, format, rate};
    };
    readFrom(dec.ctx->ch_layout, dec.ctx->sample_fmt, dec.ctx->sample_rate);

    Fifo fifo;
    fifo.fifo = av_audio_fifo_alloc(enc.ctx->sample_fmt, enc.ctx->ch_layout.nb_channels, 4096);
    if (!fifo.fifo) throw MediaError("Out of memory");

    const int frameSize = enc.ctx->frame_size > 0 ? enc.ctx->frame_size : 1024;
    std::int64_t pts = 0;
    AVPacketHolder pkt;

    auto drainEncoder = [&](bool flushing) {
        while (true) {
            const int r = avcodec_receive_packet(enc.ctx, pkt.p);
            if (r == AVERROR(EAGAIN) || (flushing && r == AVERROR_EOF)) return;
            if (r == AVERROR_EOF) return;
            exportCheck(r, std::string(encoding.name) + " encoding");
            av_packet_rescale_ts(pkt.p, enc.ctx->time_base, outStream->time_base);
            pkt.p->stream_index = outStream->index;
            exportCheck(av_interleaved_write_frame(out.format, pkt.p), "Cannot write " + output.string());
        }
    };
    // A frame of `samples` in the encoder's format, its buffer allocated.
    auto allocateFrame = [&](AVFrameHolder& frame, int samples) {
        frame.f->nb_samples = samples;
        frame.f->format = enc.ctx->sample_fmt;
        frame.f->sample_rate = enc.ctx->sample_rate;
        exportCheck(av_channel_layout_copy(&frame.f->ch_layout, &enc.ctx->ch_layout), "Frame set-up");
        exportCheck(av_frame_get_buffer(frame.f, 0), "Frame buffer");
    };
    auto encodeFrames = [&](bool all) {
        while (av_audio_fifo_size(fifo.fifo) >= frameSize || (all && av_audio_fifo_size(fifo.fifo) > 0)) {
            const int n = std::min(frameSize, av_audio_fifo_size(fifo.fifo));
            AVFrameHolder frame;
            allocateFrame(frame, n);
            if (av_audio_fifo_read(fifo.fifo, reinterpret_cast<void**>(frame.f->data), n) < n)
                throw MediaError("Audio buffer read");
            frame.f->pts = pts;
            pts += n;
            exportCheck(avcodec_send_frame(enc.ctx, frame.f), std::string(encoding.name) + " encoding");
            drainEncoder(false);
        }
    };
    std::function<void(const AVFrame*)> pushResampled = [&](const AVFrame* decoded) {
        if (decoded && (decoded->ch_layout.nb_channels != reading.channels || decoded->format != reading.format ||
                        decoded->sample_rate != reading.rate)) {
            if (decoded->ch_layout.nb_channels < 1 || decoded->sample_rate < 1)
                throw MediaError("Audio decoding: a frame without channels or rate");
            pushResampled(nullptr);  // what the old set-up still holds
            readFrom(decoded->ch_layout, decoded->format, decoded->sample_rate);
        }
        const int inSamples = decoded ? decoded->nb_samples : 0;
        const int capacity = swr_get_out_samples(rs.swr, inSamples);
        if (capacity <= 0) return;
        AVFrameHolder buffer;
        allocateFrame(buffer, capacity);
        const int got = swr_convert(rs.swr, buffer.f->data, capacity,
                                    decoded ? const_cast<const uint8_t**>(decoded->extended_data) : nullptr,
                                    inSamples);
        exportCheck(got, "Resampling");
        if (got > 0 && av_audio_fifo_write(fifo.fifo, reinterpret_cast<void**>(buffer.f->data), got) < got)
            throw MediaError("Audio buffer write");
        encodeFrames(false);
    };
    AVFrameHolder decoded;
    auto drainDecoder = [&] {
        while (true) {
            const int r = avcodec_receive_frame(dec.ctx, decoded.f);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            exportCheck(r, "Audio decoding");
            pushResampled(decoded.f);
            av_frame_unref(decoded.f);
        }
    };

    AVPacketHolder inPkt;
    while (true) {
        const int r = av_read_frame(in.format, inPkt.p);
        if (r == AVERROR_EOF) break;
        exportCheck(r, "Cannot read " + media.string());
        if (inPkt.p->stream_index == streamIndex) {
            const int s = avcodec_send_packet(dec.ctx, inPkt.p);
            // A damaged packet is skipped like a player would.
            if (s < 0 && s != AVERROR_INVALIDDATA) exportCheck(s, "Audio decoding");
            drainDecoder();
        }
        av_packet_unref(inPkt.p);
    }
    exportCheck(avcodec_send_packet(dec.ctx, nullptr), "Audio decoding");
    drainDecoder();
    pushResampled(nullptr);
    encodeFrames(true);
    exportCheck(avcodec_send_frame(enc.ctx, nullptr), std::string(encoding.name) + " encoding");
    drainEncoder(true);
    exportCheck(av_write_trailer(out.format), "Cannot finish " + output.string());
}

void AudioExportSession::exportTo(const std::filesystem::path& output) const {
    AudioEncoding aac;
    aac.encoder = "aac";
    aac.name = "AAC";
    aac.muxer = "ipod";
    aac.container = "M4A";
    aac.sampleFormat = AV_SAMPLE_FMT_FLTP;
    aac.rate = chooseRate;
    aac.monoBitRate = 96000;
    aac.stereoBitRate = 160000;
    aac.audioTrack = track_;
    transcodeAudioTrack(media_, output, aac);
}

}  // namespace zov::platform::media
