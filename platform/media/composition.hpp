#pragma once
// Editing media by composition over FFmpeg: what an asset holds, tracks made
// of segments of source tracks, and an export that decodes, composes (through
// a custom compositor when one is given) and encodes one MPEG-4 file.
// Failures are PlatformErrors carrying a domain and code.
#include "platform/http/platform_error.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zov::platform::media {

using PlatformError = http::PlatformError;

inline constexpr const char* kAVErrorDomain = "AVFoundationErrorDomain";
inline constexpr const char* kOSStatusDomain = "NSOSStatusErrorDomain";

// "The operation could not be completed" in the media domain, wrapping the
// library's own error code (and text) as the underlying error.
PlatformError mediaFailure(const std::string& description, long code, int libraryCode,
                           const std::string& libraryText = {});
// "<description> [<domain> <code>]" and " (<domain> <code>)" for an
// underlying platform error.
std::string platformErrorText(const PlatformError& error);

// Seconds rounded to a whole count of 1/scale.
double roundedTime(double seconds, int scale);

enum class MediaType { video, audio, other };

// The 3x3 display matrix (16.16 fixed point, last column 2.30) the container
// stores for a video track; identity when none.
struct Transform {
    std::int32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    // Degrees the picture turns clockwise to be upright: 0, 90, 180 or 270.
    int clockwiseDegrees() const;
    bool isIdentity() const;
    bool operator==(const Transform& other) const;
};

struct TrackInfo {
    int id = 0;          // the container's stream index + 1
    MediaType type = MediaType::other;
    double naturalWidth = 0, naturalHeight = 0;
    double nominalFrameRate = 0;
    Transform preferredTransform;
    int channels = 0;    // audio: channel count of the stream description (0 unknown)
    int sampleRate = 0;
    double duration = 0; // seconds
};

class Asset {
public:
    // Throws PlatformError when the file cannot be opened or read.
    static std::shared_ptr<const Asset> load(const std::filesystem::path& path);

    const std::filesystem::path& path() const { return path_; }
    double duration() const { return duration_; }
    const std::vector<TrackInfo>& tracks() const { return tracks_; }
    std::vector<TrackInfo> tracks(MediaType type) const;

private:
    std::filesystem::path path_;
    double duration_ = 0;
    std::vector<TrackInfo> tracks_;
};

// One piece of a composition track: [at, at + duration) of the output shows
// [sourceStart, sourceStart + sourceDuration) of a source track, or nothing
// when `asset` is null (an empty segment).
struct Segment {
    std::shared_ptr<const Asset> asset;
    int sourceTrack = 0;
    double sourceStart = 0, sourceDuration = 0;
    double at = 0, duration = 0;
    bool empty() const { return asset == nullptr; }
    double end() const { return at + duration; }
};

class CompositionTrack {
public:
    CompositionTrack(int id, MediaType type) : id_(id), type_(type) {}
    int trackID() const { return id_; }
    MediaType mediaType() const { return type_; }
    Transform preferredTransform;

    // Inserts [start, start + duration) of the asset's track at `at`; what was
    // at or after `at` moves later. A gap before `at` becomes an empty
    // segment. Throws PlatformError for a range outside the source track or a
    // track of another type.
    void insertTimeRange(const std::shared_ptr<const Asset>& asset, int sourceTrack, double start, double duration,
                         double at);
    // Stretches what lies in [start, start + duration) to `toDuration`;
    // later content moves by the difference.
    void scaleTimeRange(double start, double duration, double toDuration);

    const std::vector<Segment>& segments() const { return segments_; }
    double end() const { return segments_.empty() ? 0 : segments_.back().end(); }
    // The segment showing output time t (none in a gap or past the end).
    const Segment* segmentAt(double t) const;

private:
    void splitAt(double t);
    int id_;
    MediaType type_;
    std::vector<Segment> segments_;
};

class Composition {
public:
    // nullptr when no track can be added (never here, kept for callers).
    CompositionTrack* addMutableTrack(MediaType type);
    std::deque<CompositionTrack>& tracks() { return tracks_; }
    const std::deque<CompositionTrack>& tracks() const { return tracks_; }
    const CompositionTrack* track(int id) const;
    double duration() const;

private:
    // A deque: the track addMutableTrack hands out stays where it is when
    // more tracks are added.
    std::deque<CompositionTrack> tracks_;
};

// A BGRA picture (4 bytes a pixel, rows top to bottom).
struct Frame {
    int width = 0, height = 0, stride = 0;
    std::uint8_t* data = nullptr;
};

// What a custom compositor is asked for one output frame.
class CompositionInstruction {
public:
    virtual ~CompositionInstruction() = default;
};

struct CompositionRequest {
    double compositionTime = 0;                    // seconds
    const CompositionInstruction* instruction = nullptr;
    std::map<int, const Frame*> sourceFrames;      // by composition track id
    Frame* output = nullptr;                       // null when no buffer could be had
    const Frame* sourceFrame(int track) const {
        auto it = sourceFrames.find(track);
        return it == sourceFrames.end() ? nullptr : it->second;
    }
};

// Renders into request.output; throws PlatformError to fail the frame (and
// the export). Called from several threads at once.
class VideoCompositing {
public:
    virtual ~VideoCompositing() = default;
    virtual void startRequest(const CompositionRequest& request) = 0;
};

struct VideoComposition {
    std::shared_ptr<VideoCompositing> compositor;
    int renderWidth = 0, renderHeight = 0;
    int framesPerSecond = 30;                      // frame duration 1 / fps
    std::shared_ptr<const CompositionInstruction> instruction;
    std::vector<int> requiredSourceTrackIDs;
};

// Frames per second for a nominal rate: the rate rounded (halves away from
// zero) and held at 60 when above 1, else 30.
int exportFrameRate(double nominalFrameRate);

// The highest-quality export of a composition: H.264 video and AAC audio in
// MPEG-4. Without a video composition the first video track is shown as it
// is, at its natural size and with its preferred transform.
class ExportSession {
public:
    static std::unique_ptr<ExportSession> make(const Composition& composition);
    std::optional<VideoComposition> videoComposition;
    // Writes MPEG-4 whatever the extension; throws PlatformError and leaves
    // no file behind on failure.
    void exportTo(const std::filesystem::path& out) const;

private:
    explicit ExportSession(const Composition& c) : composition_(c) {}
    Composition composition_;
};

}  // namespace zov::platform::media
