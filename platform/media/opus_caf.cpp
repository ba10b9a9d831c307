#include "platform/media/opus_caf.hpp"

#include "platform/media/audio.hpp"
#include "platform/media/transcode.hpp"

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace zov::platform::media {

bool convertToOpusCaf(const std::filesystem::path& input, const std::filesystem::path& output) {
    AudioEncoding opus;
    opus.encoder = "libopus";
    opus.name = "Opus";
    opus.muxer = "caf";
    opus.container = "CAF";
    opus.sampleFormat = AV_SAMPLE_FMT_FLT;
    opus.rate = [](int) { return 48000; };
    opus.monoBitRate = 32000;
    opus.stereoBitRate = 64000;
    try {
        transcodeAudioTrack(input, output, opus);
        return true;
    } catch (const std::exception&) {
        std::error_code ec;
        std::filesystem::remove(output, ec);
        return false;
    }
}

}  // namespace zov::platform::media
