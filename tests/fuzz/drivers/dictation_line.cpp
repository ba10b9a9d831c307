#include "speech/cli/dictation_server.hpp"
#include "tests/fuzz/drivers/bytes.hpp"
#include "tests/fuzz/drivers/drivers.hpp"

namespace zov::fuzz {
namespace {

namespace cli = speech::cli;

// Answers every operation without models, so the loop itself is what runs.
struct QuietEngine : cli::DictationEngine {
    void prepare() override {}
    void start(const std::vector<std::string>&) override {}
    void feed(const std::vector<float>&) override {}
    void finish() override {}
    void cancel() noexcept override {}
    cli::JSONObject paragraphs(const std::string& path) override { return reply(path); }
    cli::JSONObject transcribeFile(const std::string& path, const std::vector<std::string>&) override {
        return reply(path);
    }
    cli::JSONObject simulate(const std::string& path, const std::vector<std::string>&) override { return reply(path); }
    static cli::JSONObject reply(const std::string& path) {
        if (path.empty()) throw zov::Error("no path");
        return {{"type", "result"}, {"text", path}};
    }
};

}  // namespace

int dictationLine(const std::uint8_t* data, std::size_t size) {
    QuietEngine engine;
    std::size_t written = 0;
    cli::RequestLoop loop(engine, [&](const cli::JSONObject& o) {
        if (auto line = cli::serializeLine(o)) written += line->size();
    });
    loop.handle(asText(data, size));
    return 0;
}

}  // namespace zov::fuzz
