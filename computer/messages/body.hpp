#pragma once
// Message bodies stored in encoded form: the text of an archived attributed
// string, and the captions of an app balloon's keyed-archive payload.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zov::computer {

namespace TypedStream {
// The 13-byte header: 0x04 0x0B "streamtyped".
extern const std::string_view magic;
// Plain text of an archived attributed string. There is no typedstream
// unarchiver on this platform, so this is the byte scan.
std::optional<std::string> decodeText(std::string_view data);
// The first string object of the archive found by its marker bytes.
std::optional<std::string> scanDecode(std::string_view data);
}  // namespace TypedStream

struct ChatBalloon {
    static constexpr const char* richLinkBundleID = "com.apple.messages.URLBalloonProvider";

    std::string bundleID;
    std::optional<std::string> app;
    std::optional<std::string> summary;
    std::optional<std::string> caption;
    std::optional<std::string> subcaption;

    // Payloads beyond these are refused before they are parsed: the parser
    // follows nesting on the stack and copies shared objects once per use.
    static constexpr std::size_t maxPayloadBytes = 8u << 20;
    static constexpr std::size_t maxNesting = 200;  // arrays and dictionaries, one inside another
    static constexpr std::size_t maxObjects = 250000;  // counting each use of a shared object

    // Absent for an empty bundle id and for rich links; a payload that is not a
    // keyed archive of a dictionary (of the allowed classes only), or that is
    // refused as above, gives the bundle id alone.
    static std::optional<ChatBalloon> decode(const std::string& bundleID, const std::optional<std::string>& payload);
    std::optional<std::string> displayText() const;
};

}  // namespace zov::computer
