#include "speech/asr/streaming/nemotron/mel_extractor.hpp"

namespace zov::speech {

namespace cm = platform::coreml;

NemotronMelExtractor::NemotronMelExtractor(int nMels) : nMels_(nMels) {
    AudioMelSpectrogram::Params p;
    p.nMels = nMels;
    mel_ = std::make_shared<AudioMelSpectrogram>(p);
}

cm::MLMultiArray NemotronMelExtractor::melSpectrogram(std::span<const float> samples) const {
    const auto flat =
        mel_->computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::center, std::nullopt);
    const int frames = flat.numFrames;
    cm::MLMultiArray out({1, nMels_, frames}, cm::MLMultiArrayDataType::float32);
    float* p = out.data<float>();
    for (int f = 0; f < frames; ++f)
        for (int m = 0; m < nMels_; ++m)
            p[static_cast<std::size_t>(m) * frames + f] = flat.mel[static_cast<std::size_t>(f) * nMels_ + m];
    return out;
}

}  // namespace zov::speech
