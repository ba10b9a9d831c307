// ARPA language models from the hub: read, then scored with.
#include <exception>

#include "speech/asr/ctc/arpa.hpp"
#include "tests/fuzz/drivers/drivers.hpp"
#include "tests/fuzz/drivers/scratch.hpp"

namespace zov::fuzz {

int arpa(const std::uint8_t* data, std::size_t size) {
    try {
        ScratchFolder folder;
        const auto model = speech::ARPALanguageModel::load(folder.write("lm.arpa", asText(data, size)));
        for (const char* word : {"the", "<s>", "</s>", "<unk>", "kubernetes"}) {
            (void)model.score(word);
            (void)model.score(word, std::string("the"));
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace zov::fuzz
