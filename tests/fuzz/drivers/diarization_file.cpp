// Diarization files: the PLDA parameters from the hub, a speaker database
// as JSON, and the LS-EEND model's metadata.
#include <exception>

#include "speech/diarization/chunked/speaker_manager.hpp"
#include "speech/diarization/lseend/model.hpp"
#include "speech/diarization/offline/offline_models.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/drivers/scratch.hpp"

namespace zov::fuzz {

int diarizationFile(const std::uint8_t* data, std::size_t size) {
    const auto [selector, rest] = select(data, size, 3);
    try {
        switch (selector) {
            case 0: {
                ScratchFolder folder;
                folder.write("plda-parameters.json", rest);
                (void)speech::OfflineDiarizerModels::loadPLDAPsi(folder.path());
                break;
            }
            case 1: {
                const auto speakers = speech::decodeSpeakers(rest);
                speech::SpeakerManager manager(0.65f, 0.45f, 1.0f, 2.0f);
                manager.initializeKnownSpeakers(speakers, speech::SpeakerInitializationMode::merge, true);
                (void)manager.getAllSpeakers();
                break;
            }
            default: {
                const auto metadata = speech::LSEENDMetadata::decode(std::string(rest));
                metadata.validate();
                (void)metadata.melFrames();
                (void)metadata.nFFT();
                break;
            }
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace zov::fuzz
