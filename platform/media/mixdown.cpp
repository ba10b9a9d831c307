#include "platform/media/mixdown.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace zov::platform::media {

namespace {

constexpr int kRate = 48000;

std::string mixdownErrorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

void mixdownCheck(int code, const std::string& what) {
    if (code < 0) throw MediaError(what + ": " + mixdownErrorText(code));
}

struct Track {
    int index = -1;
    AVCodecContext* decoder = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    bool ended = false;
    bool started = false;  // its first sound is in the fifo
    double timeBase = 0;
    std::int64_t packets = 0;
    ~Track() {
        avcodec_free_context(&decoder);
        swr_free(&swr);
        if (fifo) av_audio_fifo_free(fifo);
    }
};

struct Mix {
    AVFormatContext* in = nullptr;
    AVFormatContext* out = nullptr;
    AVCodecContext* encoder = nullptr;
    AVStream* audioOut = nullptr;
    AVStream* videoOut = nullptr;
    int video = -1;
    std::int64_t videoPackets = 0;
    std::vector<std::unique_ptr<Track>> tracks;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::int64_t pts = 0;

    ~Mix() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        avformat_close_input(&in);
        if (out) {
            if (out->pb) avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }

    void encode(AVFrame* f) {
        mixdownCheck(avcodec_send_frame(encoder, f), "Cannot encode the mix");
        for (;;) {
            int r = avcodec_receive_packet(encoder, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            mixdownCheck(r, "Cannot encode the mix");
            av_packet_rescale_ts(packet, encoder->time_base, audioOut->time_base);
            packet->stream_index = audioOut->index;
            mixdownCheck(av_interleaved_write_frame(out, packet), "Cannot write the mix");
        }
    }

    // Mixes whole frames while every unfinished track has one; at the end,
    // what is left (shorter tracks count as silence).
    void mixAvailable(bool atEnd) {
        const int size = encoder->frame_size > 0 ? encoder->frame_size : 1024;
        for (;;) {
            int most = 0;
            bool ready = true;
            for (auto& t : tracks) {
                const int have = av_audio_fifo_size(t->fifo);
                most = std::max(most, have);
                if (!t->ended && have < size) ready = false;
            }
            if (most == 0 || (!ready && !atEnd)) return;
            AVFrame* mixed = av_frame_alloc();
            mixed->nb_samples = size;
            mixed->format = AV_SAMPLE_FMT_FLTP;
            mixed->sample_rate = kRate;
            av_channel_layout_default(&mixed->ch_layout, 2);
            mixdownCheck(av_frame_get_buffer(mixed, 0), "Mix buffer");
            av_samples_set_silence(mixed->data, 0, size, 2, AV_SAMPLE_FMT_FLTP);
            std::vector<float> l(size), r(size);
            for (auto& t : tracks) {
                std::fill(l.begin(), l.end(), 0.0f);
                std::fill(r.begin(), r.end(), 0.0f);
                void* planes[2] = {l.data(), r.data()};
                const int got = av_audio_fifo_read(t->fifo, planes, size);
                auto* ml = reinterpret_cast<float*>(mixed->data[0]);
                auto* mr = reinterpret_cast<float*>(mixed->data[1]);
                for (int i = 0; i < std::max(got, 0); ++i) {
                    ml[i] += l[i];
                    mr[i] += r[i];
                }
            }
            mixed->pts = pts;
            pts += size;
            encode(mixed);
            av_frame_free(&mixed);
        }
    }

    void push(Track& t, AVFrame* decoded) {
        const int maxOut = swr_get_out_samples(t.swr, decoded ? decoded->nb_samples : 0) + 32;
        if (maxOut <= 0) return;
        std::vector<float> l(maxOut), r(maxOut);
        std::uint8_t* planes[2] = {reinterpret_cast<std::uint8_t*>(l.data()), reinterpret_cast<std::uint8_t*>(r.data())};
        const int n = decoded ? swr_convert(t.swr, planes, maxOut, const_cast<const std::uint8_t**>(decoded->extended_data),
                                            decoded->nb_samples)
                              : swr_convert(t.swr, planes, maxOut, nullptr, 0);
        mixdownCheck(n, "Cannot resample the capture's sound");
        if (n > 0) av_audio_fifo_write(t.fifo, reinterpret_cast<void**>(planes), n);
    }

    void drain(Track& t) {
        for (;;) {
            int r = avcodec_receive_frame(t.decoder, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            mixdownCheck(r, "Cannot decode the capture's sound");
            if (!t.started) {
                // A track that starts late is mixed from its own start: silence first.
                t.started = true;
                const std::int64_t pts = frame->best_effort_timestamp;
                const double lead = pts == AV_NOPTS_VALUE ? 0 : pts * t.timeBase;
                if (lead > 0 && lead < 24 * 3600) {
                    std::vector<float> silence(static_cast<std::size_t>(std::llround(lead * kRate)), 0.0f);
                    void* planes[2] = {silence.data(), silence.data()};
                    av_audio_fifo_write(t.fifo, planes, static_cast<int>(silence.size()));
                }
            }
            push(t, frame);
            av_frame_unref(frame);
        }
    }
};

}  // namespace

void mixDown(const std::filesystem::path& source, const std::filesystem::path& destination) {
    av_log_set_level(AV_LOG_QUIET);
    Mix m;
    mixdownCheck(avformat_open_input(&m.in, source.c_str(), nullptr, nullptr), "Cannot open " + source.string());
    mixdownCheck(avformat_find_stream_info(m.in, nullptr), "Cannot read " + source.string());
    for (unsigned i = 0; i < m.in->nb_streams; ++i) {
        auto type = m.in->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && m.video < 0) m.video = static_cast<int>(i);
        if (type == AVMEDIA_TYPE_AUDIO) {
            auto t = std::make_unique<Track>();
            t->index = static_cast<int>(i);
            m.tracks.push_back(std::move(t));
        }
    }
    std::error_code ec;
    std::filesystem::remove(destination, ec);
    mixdownCheck(avformat_alloc_output_context2(&m.out, nullptr, "mp4", destination.c_str()), "Cannot create the mix");
    if (m.video >= 0) {
        AVStream* in = m.in->streams[m.video];
        m.videoOut = avformat_new_stream(m.out, nullptr);
        mixdownCheck(avcodec_parameters_copy(m.videoOut->codecpar, in->codecpar), "Video parameters");
        m.videoOut->codecpar->codec_tag = 0;
        m.videoOut->time_base = in->time_base;
    }
    if (!m.tracks.empty()) {
        for (auto& t : m.tracks) {
            AVStream* in = m.in->streams[t->index];
            t->timeBase = av_q2d(in->time_base);
            const AVCodec* codec = avcodec_find_decoder(in->codecpar->codec_id);
            if (!codec) throw MediaError("No decoder for the capture's sound");
            t->decoder = avcodec_alloc_context3(codec);
            mixdownCheck(avcodec_parameters_to_context(t->decoder, in->codecpar), "Decoder set-up");
            mixdownCheck(avcodec_open2(t->decoder, codec, nullptr), "Cannot open the sound decoder");
            if (t->decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
                const int n = std::max(t->decoder->ch_layout.nb_channels, 1);
                av_channel_layout_uninit(&t->decoder->ch_layout);
                av_channel_layout_default(&t->decoder->ch_layout, n);
            }
            AVChannelLayout stereo;
            av_channel_layout_default(&stereo, 2);
            mixdownCheck(swr_alloc_set_opts2(&t->swr, &stereo, AV_SAMPLE_FMT_FLTP, kRate, &t->decoder->ch_layout,
                                      t->decoder->sample_fmt, t->decoder->sample_rate, 0, nullptr),
                  "Resampler set-up");
            mixdownCheck(swr_init(t->swr), "Resampler set-up");
            t->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, kRate);
        }
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac) throw MediaError("No AAC encoder");
        m.encoder = avcodec_alloc_context3(aac);
        m.encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m.encoder->sample_rate = kRate;
        av_channel_layout_default(&m.encoder->ch_layout, 2);
        m.encoder->bit_rate = 160000;
        m.encoder->time_base = AVRational{1, kRate};
        if (m.out->oformat->flags & AVFMT_GLOBALHEADER) m.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        mixdownCheck(avcodec_open2(m.encoder, aac, nullptr), "Cannot open the AAC encoder");
        m.audioOut = avformat_new_stream(m.out, nullptr);
        mixdownCheck(avcodec_parameters_from_context(m.audioOut->codecpar, m.encoder), "Audio parameters");
        m.audioOut->time_base = m.encoder->time_base;
    }
    mixdownCheck(avio_open(&m.out->pb, destination.c_str(), AVIO_FLAG_WRITE), "Cannot write " + destination.string());
    mixdownCheck(avformat_write_header(m.out, nullptr), "Cannot write the mix header");

    for (;;) {
        int r = av_read_frame(m.in, m.packet);
        if (r == AVERROR_EOF) break;
        mixdownCheck(r, "Cannot read the capture");
        if (m.packet->stream_index == m.video) {
            ++m.videoPackets;
            av_packet_rescale_ts(m.packet, m.in->streams[m.video]->time_base, m.videoOut->time_base);
            m.packet->stream_index = m.videoOut->index;
            m.packet->pos = -1;
            mixdownCheck(av_interleaved_write_frame(m.out, m.packet), "Cannot write the video");
        } else {
            for (auto& t : m.tracks)
                if (t->index == m.packet->stream_index) {
                    ++t->packets;
                    mixdownCheck(avcodec_send_packet(t->decoder, m.packet), "Cannot decode the capture's sound");
                    m.drain(*t);
                }
            if (m.encoder) m.mixAvailable(false);
        }
        av_packet_unref(m.packet);
    }
    // The source's index says how many samples each track holds: reading fewer
    // means the capture could not be read to its end.
    auto whole = [&](int index, std::int64_t read) {
        const std::int64_t listed = m.in->streams[index]->nb_frames;
        if (listed > 0 && read < listed) throw MediaError("The capture ends before its last sample.");
    };
    if (m.video >= 0) whole(m.video, m.videoPackets);
    for (auto& t : m.tracks) {
        whole(t->index, t->packets);
        mixdownCheck(avcodec_send_packet(t->decoder, nullptr), "Cannot decode the capture's sound");
        m.drain(*t);
        m.push(*t, nullptr);
        t->ended = true;
    }
    if (m.encoder) {
        m.mixAvailable(true);
        m.encode(nullptr);
    }
    mixdownCheck(av_write_trailer(m.out), "Cannot finish the mix");
    mixdownCheck(avio_closep(&m.out->pb), "Cannot finish the mix");
}

}  // namespace zov::platform::media
