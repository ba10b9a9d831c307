#pragma once
// Capture naming ("describe_file"), screen capture reading and local questions
// ("ask_local") with the on-device language model.
#include "platform/desktop/desktop.hpp"
#include "platform/dispatch/cancellation.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zov::computer {

// The on-device language model. On Linux there is none by default.
class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    virtual bool available() = 0;
    // A fresh session with the instructions (none when absent) answers the
    // prompt. Throws on failure.
    virtual std::string respond(const std::optional<std::string>& instructions, const std::string& prompt) = 0;
    // The same, ended early by throwing zov::Cancelled once `cancel` fires (a
    // model that cannot stop early answers as respond() does).
    virtual std::string respondUntil(const std::optional<std::string>& instructions, const std::string& prompt,
                                     const CancellationToken& cancel) {
        cancel.checkCancelled();
        return respond(instructions, prompt);
    }
};
std::shared_ptr<LanguageModel> sharedLanguageModel();
void setSharedLanguageModel(std::shared_ptr<LanguageModel> model);

// Scene classification of a picture: identifiers with confidences, in the
// classifier's order. On Linux there is none by default.
class ImageLabeler {
public:
    virtual ~ImageLabeler() = default;
    virtual std::vector<std::pair<std::string, float>> classify(const std::filesystem::path& image) = 0;
};
std::shared_ptr<ImageLabeler> sharedImageLabeler();
void setSharedImageLabeler(std::shared_ptr<ImageLabeler> labeler);

// A recognised line of text: its text and its box in image space (0..1, origin
// at the bottom left, y upwards).
struct RecognizedLine {
    std::string text;
    platform::desktop::Rect box;
};
// Text recognition (tesseract with the English data).
std::vector<RecognizedLine> recognizeText(const std::filesystem::path& image);

struct FileNamer {
    using Rect = platform::desktop::Rect;
    using Point = platform::desktop::Point;

    struct Line {
        std::string text;
        Rect box;  // image space
    };
    struct SeenWindow {
        std::string owner;
        std::string title;
        Rect bounds;  // display space
        std::int32_t pid = 0;
    };
    struct ImageReading {
        std::string text;
        std::vector<std::string> labels;
        std::optional<SeenWindow> window;
        std::string capture;
    };

    static const std::string instructions;

    // Never fails; see the result keys "text", "labels", "window" and "name".
    static nlohmann::json describe(const std::string& path, const std::string& seenIn, std::optional<Point> cursor);
    static std::optional<std::string> askOnDevice(const std::string& prompt);

    static ImageReading readImage(const std::filesystem::path& file, std::optional<Point> cursor);
    static std::string rank(const std::vector<Line>& lines, Point focus, std::optional<Rect> window, bool wholeScreen);

    // Exposed for tests.
    static std::optional<std::string> usable(const std::optional<std::string>& answer);
    static bool isChrome(const std::string& text);
    static bool isScreenshotName(const std::string& name);
    static std::optional<std::string> nameOnDevice(const std::string& file, const std::string& text,
                                                   const std::vector<std::string>& labels, const std::string& seenIn,
                                                   const std::string& capture);
};

}  // namespace zov::computer
