#pragma once
// The system-wide dictation session: one object for the life of the process,
// every field on the main thread. The host arms it ("system_dictation_start")
// and toggles it; a dictation checks permissions, opens the microphone, streams
// to a recogniser, types what is heard as it is heard, and at the end tidies
// the typed text in place. The awaiting steps are coroutines on the main
// queue; their waits are timers of the main clock (virtual in tests).
#include "computer/dictation/context.hpp"
#include "computer/dictation/key_taps.hpp"
#include "computer/dictation/local_transcriber.hpp"
#include "computer/dictation/microphone_converter.hpp"
#include "computer/dictation/parakeet_transcriber.hpp"
#include "computer/dictation/remote_speech.hpp"
#include "computer/dictation/zov_dictation.hpp"
#include "computer/insert/dictation_insert.hpp"
#include "computer/overlay/hot_key.hpp"
#include "computer/overlay/overlay_controller.hpp"
#include "platform/base/asio.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/dispatch/cancellation.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zov::platform::audio_capture {
class AudioCapture;
struct Buffer;
}  // namespace zov::platform::audio_capture

namespace zov::computer {

class SystemDictation : public std::enable_shared_from_this<SystemDictation> {
public:
    // Created on first use; main thread only.
    static SystemDictation& shared();
    static std::shared_ptr<SystemDictation> sharedPointer();
    // A fresh session (tests).
    static std::shared_ptr<SystemDictation> make();

    static constexpr double meterFloor = 0.12;
    // The meter's loudness of a buffer's first channel: -55 dBFS and below on
    // the floor, -12 dBFS and above at 1, the 0.75 power of the position between.
    static double loudness(const platform::audio_capture::Buffer& buffer);
    // Four spectrum bands (dB) of the last 1,024 samples of the first channel:
    // 90-300, 300-900, 900-2,500 and 2,500-6,000 Hz; empty for a shorter buffer.
    static std::vector<double> bands(const platform::audio_capture::Buffer& buffer);
    // The dictation hot keys of mode "fn": option-D, and option-command-D beside it.
    static constexpr std::uint32_t dKey = 2;
    static constexpr std::uint32_t optionMask = 2048;
    static constexpr std::uint32_t optionCommandMask = 2304;
    static constexpr double hotKeyRetry = 3.0;

    // "keys" without both numbers is stored as "off".
    void setShortcut(const std::string& mode, std::optional<std::uint32_t> keyCode,
                     std::optional<std::uint32_t> modifiers);
    void start();
    void toggle(bool ownKeys = false);
    void record();
    void finish();
    void cancel();
    void teardown(bool announce);
    void deliver();
    void notify(const std::string& title, const std::string& body);
    // The command chord: a voice-command session, or its end.
    void toggleCommand();
    static constexpr double commandWatchdogDelay = 30;

    // Caret following: where to go once the current utterance is committed.
    struct Jump {
        bool page = false;       // ask the host page to follow its caret
        std::int64_t target = 0;  // the caret the user chose (UTF-16)
        std::int64_t after = 0;   // where the stretch's text ended
        std::int64_t base = 0;    // UTF-16 units of the stretch that had reached the field then
        bool operator==(const Jump&) const = default;
    };
    void watchForTheirInput();
    void stopWatchingInput();
    void theyTookOver(bool move, bool click, bool selectsAll = false, bool towardTheEnd = false, bool breaksTheLine = false);
    asio::awaitable<void> finishHereThenJump(std::uint64_t number);
    void scheduleJump();
    void dropJump();
    void startFreshStretch(std::optional<std::int64_t> at);
    // Why the user moved on since `since` (main-clock seconds): "switched
    // app", "key pressed" or "clicked"; none when they did not. With this
    // program in front, the target is brought back instead.
    static std::optional<std::string> userMovedOn(double since, const std::optional<platform::desktop::RunningApp>& target);
    const std::optional<Jump>& jump() const { return jump_; }
    bool jumping() const { return jumping_; }
    const std::vector<std::string>& heldPhrases() const { return heldPhrases_; }
    bool userEdited() const { return userEdited_; }
    // The stretches left behind, as heard (their utterances joined).
    std::vector<std::string> earlierStretches() const;
    std::optional<std::int64_t> startIndex() const { return startIndex_; }

    // The live stretch.
    void stream(const std::string& text);
    void commitCurrent();
    std::optional<std::string> unfrozen(const std::string& text) const;

    static std::optional<platform::desktop::Element> focusedElement();

    const std::string& mode() const { return shortcutMode_; }
    const std::shared_ptr<HotKey>& hotKey() const { return hotKey_; }
    const std::shared_ptr<HotKey>& aliasHotKey() const { return aliasHotKey_; }
    const std::shared_ptr<HotKey>& customHotKey() const { return customHotKey_; }
    const std::shared_ptr<FnKeyTap>& fnTap() const { return fnTap_; }
    std::optional<std::uint32_t> keyCode() const { return customKey_ ? std::optional(customKey_->first) : std::nullopt; }
    std::optional<std::uint32_t> modifiers() const {
        return customKey_ ? std::optional(customKey_->second) : std::nullopt;
    }
    bool started() const { return started_; }
    bool listening() const { return listening_; }
    bool finishing() const { return finishing_; }
    bool starting() const { return starting_; }
    bool commanding() const { return commanding_; }
    bool commandRunning() const { return commandRunning_; }
    const std::vector<std::string>& spoken() const { return spoken_; }
    const std::string& live() const { return live_; }
    std::int64_t insertedCount() const { return insertedCount_; }
    // The stretch's net length in the field's own units (UTF-16), beside
    // insertedCount's characters: what meets a field position.
    std::int64_t insertedUnits() const { return insertedUnits_; }
    const std::vector<double>& levels() const { return levels_; }
    std::shared_ptr<DictationOverlayController> overlay() const { return overlay_; }

    // ---- The remote speech stream ----
    // A buffer as the socket's audio: 16-bit little-endian PCM of the
    // converted samples; none when the conversion gives no samples.
    static std::optional<std::string> encode(const platform::audio_capture::Buffer& buffer,
                                             MicrophoneConverter& converter);
    void openRemoteMicrophone();
    // Opens the microphone for the remote stream; a device change opens it again.
    void startCapture();
    void received(std::string bytes, double level, std::vector<double> bands);
    void read(DictationRunner::Socket socket);
    void reconnect(const std::string& reason);
    // Audio held while no socket is ready is bounded: this many bytes (three
    // minutes at 16 kHz); at the bound the session stops and delivers.
    static constexpr std::size_t pendingLimit = 3 * 60 * 16000 * 2;
    bool upstreamReady() const { return upstreamReady_; }
    const DictationRunner::Socket& upstream() const { return upstream_; }
    std::size_t pendingChunks() const { return pending_.size(); }
    DictationRunner runner;

    // Called with every session end announced ("VantorDictationSessionEnded").
    static std::function<void()> onSessionEnded;
    // The speech engine the local fallback uses (the process's one unless set).
    std::shared_ptr<SpeechEngine> engine = SpeechEngine::shared();

private:
    // A stretch left behind: what it heard, what it shows and where that
    // stands now (UTF-16; none once the place is lost).
    struct EarlierStretch {
        std::string heard;
        std::string shown;
        std::optional<std::int64_t> start;
        std::optional<platform::desktop::Element> field;  // where it was typed
        // Left while keys of its own were still on their way: which stretch
        // it was and where the queue had it start then. What it shows is
        // known once they have landed (landedAfterLeaving).
        std::uint64_t number = 0;
        bool keysOnTheirWay = false;
        std::optional<std::int64_t> queueStart;
    };
    // A stretch as it stood when the session let go of it (cancel,
    // delivery): its start when known then, and which stretch it was.
    struct StretchSnapshot {
        std::optional<std::int64_t> start;
        std::uint64_t number = 0;
    };
    SystemDictation();
    void registerHotKeys();
    void runCommands();
    void commandsDone();
    void armCommandWatchdog();
    void abandonCommand(const std::string& reason);
    void endCommandSession();
    std::shared_ptr<FnKeyTap> makeFnTap();
    void fnClashCheck();
    // A key's action: toggle(true) on a later turn of the main queue.
    std::function<void()> toggleAction();
    EscapeKeyTap& escapeTap();
    asio::awaitable<void> begin(bool command);
    asio::awaitable<void> beginParakeetOrGiveUp();
    void startParakeet(std::shared_ptr<ParakeetTranscriber> transcriber);
    void consume(std::shared_ptr<TranscriberStream> stream);
    // The microphone (microphone.cpp): opened for a recogniser taking 16 kHz
    // mono floats, closed, and reopened when the input device changes.
    void openLocalMicrophone(std::function<void(const float*, std::size_t)> feed,
                             double rate = ParakeetTranscriber::sampleRate);
    // What one recogniser does with each microphone buffer, on the capture
    // thread: converts and hands it on, and answers the work for the main
    // thread (empty: the buffer is dropped, its level too).
    using MicrophoneTap = std::function<std::function<void(SystemDictation&)>(const platform::audio_capture::Buffer&,
                                                                               MicrophoneConverter&)>;
    // Both paths' opening: the hardware format, a converter to `targetRate`
    // mono, a tap of 2,048 frames, and the watch for device changes.
    void openMicrophone(double targetRate, MicrophoneTap tap);
    // Where the running capture's buffers go (microphone.cpp).
    struct MicrophoneRoute;
    // A failed remote start keeps the capture running: what it held, and what
    // comes until a fallback recogniser takes over, waits in heldAudio_.
    void holdForFallback();
    void hold(const std::string& bytes);
    // The fallback takes the running capture: held audio first, then its own.
    void handOver(std::function<void(const float*, std::size_t)> feed, double targetRate, MicrophoneTap tap);
    void feedHeldAudio(const std::function<void(const float*, std::size_t)>& feed, double rate);
    // The on-device recogniser and its microphone; throws when either fails.
    asio::awaitable<void> startLocal();
    void stopCapture();
    void watchForDeviceChange();
    void microphoneChanged();
    void setListening(bool on);
    void honourStopWhenStarted();
    void levelArrived(double level, std::vector<double> bands);
    // Reads where the dictation's first stretch starts and what stands before it.
    void anchorFirstStretch();
    // Stops listening and delivers what was heard, telling the user why.
    void stopAndDeliver(const std::string& logLine, const std::string& body);
    asio::awaitable<bool> beginRemote();
    void adopt(DictationRunner::Socket socket);
    void readNext(DictationRunner::Socket socket, std::uint64_t reader);
    void speechMessage(const std::string& text);
    asio::awaitable<void> runJump(Jump jump);
    void nowListening(const std::string& recogniser);
    void closeUpstream();
    void fastTidy(std::size_t entry, std::string lead, std::string polished, bool startsSentence);
    // Counts a change the stretch queued, from `from` to `to`, in characters and units.
    void counted(const std::string& from, const std::string& to);
    // A new stretch: everything queued so far lands before it.
    void markStretchStart();
    // UTF-16 units of this stretch that have reached the field by now: what
    // a caret read at this moment already counts.
    std::int64_t reachedUnits() const;
    // Where this stretch starts, from a caret read when the keystroke queue
    // had typed `typedWhenRead` units: only what had reached the field counts.
    std::int64_t stretchStartFrom(std::int64_t caret, std::int64_t typedWhenRead) const;
    std::string separator() const;
    // The separator after a text ending in `reference` (a character, or empty for none).
    static std::string separatorAfter(const std::string& reference);
    // With no caret answer yet when the first words of a dictation come: what
    // stands before the caret once the keys ahead of them have landed,
    // read in the queue's turn; a separator it calls for goes in before the words.
    void lookBeforeTheCaret();
    bool startsSentence() const;
    // A sentence starts after text ending in `before` (its last characters).
    static bool sentenceStartsAfter(const std::string& before);
    // The stretch's first final, polished before what stands before it was
    // known, takes the case that calls for.
    void settleCase(std::uint64_t stretch, bool sentence);
    void announceEnd();
    // Runs `work` after the current insertion chain, as the new chain.
    void chain(std::function<asio::awaitable<void>()> work);
    // Delivery's clean-ups (`finished`: the stop's main-clock moment; `app`: the dictation's target).
    asio::awaitable<std::string> wholeTidy(std::string heard, DictationContext::Style style,
                                           std::optional<std::string> draft);
    // What stands in place of the delivered stretch's text, when its tidy landed.
    asio::awaitable<std::optional<std::string>> finalCleanUp(std::string heard, std::int64_t inserted, bool edited,
                                                              StretchSnapshot delivered, DictationContext::Style style,
                                                              std::optional<std::string> draft, double finished,
                                                              std::optional<platform::desktop::RunningApp> app);
    // The stretch's start and the text it put into the field as it landed;
    // none when that is not known.
    struct Settled {
        std::int64_t start;
        std::string shown;
    };
    std::optional<Settled> settled(const StretchSnapshot& stretch) const;
    // Where an earlier stretch stands in the focused field now: at its start
    // when it still holds its text there, else its only place; none when
    // the field is another or the text is not in one place.
    static std::optional<std::int64_t> placeOf(const EarlierStretch& stretch);
    // Into the host's page, which finds the old text itself.
    asio::awaitable<void> pageCleanUp(std::string heard, std::string tidied, std::int64_t inserted, bool edited);
    // The stretches left behind where the user moved the caret, tidied in place.
    asio::awaitable<void> earlierCleanUp(std::vector<EarlierStretch> stretches, DictationContext::Style style,
                                         double finished, std::optional<platform::desktop::RunningApp> app);

    std::shared_ptr<HotKey> hotKey_, aliasHotKey_, customHotKey_;
    std::shared_ptr<FnKeyTap> fnTap_;
    std::shared_ptr<EscapeKeyTap> escapeTap_;
    std::shared_ptr<TimerToken> hotKeyRetry_;
    std::shared_ptr<DictationOverlayController> overlay_;
    std::shared_ptr<platform::audio_capture::AudioCapture> capture_;
    std::shared_ptr<ParakeetTranscriber> local_;
    std::shared_ptr<LocalTranscriber> onDevice_;  // the other kind of local recogniser
    DictationRunner::Socket upstream_;
    std::uint64_t upstreamReader_ = 0;  // the read loop that may still act; 0 for none
    std::deque<std::string> pending_;
    std::size_t pendingBytes_ = 0;
    bool upstreamReady_ = false;
    std::uint64_t localReader_ = 0;  // the reader that may still act; 0 for none
    std::function<void()> reopenMicrophone_;
    std::shared_ptr<MicrophoneRoute> route_;
    bool holding_ = false;
    std::vector<float> heldAudio_;  // 16 kHz mono
    std::shared_ptr<void> micConfigObserver_;
    std::optional<std::int64_t> startIndex_;
    bool listening_ = false;
    std::shared_ptr<void> inputMonitor_;
    std::optional<Jump> jump_;
    bool jumping_ = false;
    // A click mid-sentence is being judged (finishHereThenJump has not placed the jump yet).
    bool judgingClick_ = false;
    std::uint64_t judgeNumber_ = 0;  // the latest move being judged; an earlier judgement gives way to it
    // The user's latest move of the caret was a click.
    bool lastMoveClick_ = false;
    // It was Return, Enter or Tab: a key that may type its character at the caret.
    bool lastMoveBreaks_ = false;
    // Where the stretch's words ended as keys alone took the caret off them mid-sentence.
    std::optional<std::int64_t> offByKeysAt_;
    std::uint64_t offStretch_ = 0;  // the stretch whose end offByKeysAt_ marks
    std::vector<std::string> heldPhrases_;
    std::optional<platform::desktop::Element> ourField_;
    std::uint64_t reanchor_ = 0;  // the fresh stretch's anchoring that may still act
    std::string current_;
    std::optional<platform::desktop::RunningApp> target_;
    DictationContext::Style style_ = DictationContext::Style::plain;
    std::optional<std::string> draft_;
    bool finishing_ = false;
    double finishedAt_ = 0;
    std::int64_t insertedCount_ = 0;
    std::int64_t insertedUnits_ = 0;
    std::int64_t stretchBase_ = 0;  // the keystroke queue's units where this stretch began
    // The insertion chain: steps run one after another; `chainQueued` counts
    // the steps ever queued, `chainDone` those finished.
    struct Chain;
    std::shared_ptr<Chain> chain_;
    asio::awaitable<void> afterChain(std::uint64_t upTo);
    // The steps queued so far: afterChain of it waits for all of them.
    std::uint64_t chainQueued() const;
    std::vector<std::string> spoken_;
    std::string live_;
    std::vector<double> levels_;
    bool started_ = false;
    std::string shortcutMode_ = "fn";
    std::optional<std::pair<std::uint32_t, std::uint32_t>> customKey_;
    bool userEdited_ = false;
    int frozenWords_ = 0;
    std::vector<std::string> frozen_;  // those words as they were typed
    std::optional<std::string> textBeforeCaret_;
    bool lookBefore_ = false;  // the first stretch's text before the caret is still to be read
    // The stretch whose look before the caret is queued and has not run.
    std::optional<std::uint64_t> lookPending_;
    // A stretch's first final committed before what stands before it was
    // read: whether it starts a sentence is settled once it is.
    struct CaseLater {
        std::uint64_t stretch;
        std::size_t entry;  // its place in spoken_
        std::string lead, polished, text;
    };
    std::vector<CaseLater> caseLater_;
    std::vector<EarlierStretch> earlierStretches_;
    // A stretch of `before` units at `at` now holds `after` units: the earlier
    // stretches behind it move, one it overlaps loses its place.
    static void shiftEarlier(std::vector<EarlierStretch>& stretches, std::optional<std::int64_t> at,
                             std::int64_t before, std::int64_t after);
    // The earlier stretches follow what the user changed since `stretch`
    // began: the field as that stretch expects it (showing `shown` in place
    // of its text, when given) against the field now. One changed span
    // moves the places after it and loses those it reaches into; a field
    // that cannot be compared leaves them as they are.
    static void followTheUser(std::vector<EarlierStretch>& stretches, const DictationInsert::Landed& stretch,
                              const std::optional<std::string>& shown = std::nullopt);
    // The stretches left while keys of their own were on their way, once
    // those have landed: each shows what the queue's record of it holds now,
    // or its place is lost where that record no longer tells.
    static void landedAfterLeaving(std::vector<EarlierStretch>& stretches);
    std::uint64_t stretchNumber_ = 0;  // bumped at each stretch start
    std::uint64_t jumpNumber_ = 0;     // a queued jump acts only while it is the latest
    bool starting_ = false;
    bool stopWhenStarted_ = false;
    bool secureField_ = false;
    bool commanding_ = false;
    bool commandAfterFinish_ = false;
    bool commandRunning_ = false;
    std::deque<std::string> commandQueue_;
    std::optional<CancellationToken> commandWorker_;  // the running worker's token
    std::optional<platform::desktop::RunningApp> commandApp_;
    std::shared_ptr<TimerToken> commandWatchdog_;
    // Bumped by every capture start and stop: buffers of an older capture are dropped.
    std::shared_ptr<std::atomic<std::uint64_t>> captureGeneration_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace zov::computer
