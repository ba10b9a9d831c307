#include "computer/core/speech_engine.hpp"

#include "computer/core/dictation_log.hpp"
#include "platform/base/error.hpp"
#include "platform/base/util.hpp"
#include "platform/defaults/defaults.hpp"
#include "platform/dispatch/queues.hpp"
#include "platform/process/child_process.hpp"

#include <atomic>

#include <unistd.h>

#include <condition_variable>
#include <vector>

namespace zov::computer {

std::optional<std::filesystem::path> SpeechEngineClient::besideThisProgram() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    auto candidate = self.parent_path() / "zov-speech";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    return std::nullopt;
}

nlohmann::json SpeechEngineClient::request(const nlohmann::json& request, const std::string& replyType) const {
    std::mutex m;
    std::condition_variable cv;
    std::string buffer;
    std::optional<nlohmann::json> reply;
    bool ended = false;
    auto take = [&](std::string_view bytes) {
        std::lock_guard g(m);
        if (reply) return;
        buffer.append(bytes);
        std::size_t nl;
        while (!reply && (nl = buffer.find('\n')) != std::string::npos) {
            auto line = nlohmann::json::parse(buffer.substr(0, nl), nullptr, false);
            buffer.erase(0, nl + 1);
            if (!line.is_object()) continue;
            auto type = line.value("type", std::string());
            if (type == replyType || type == "error") reply = std::move(line);
        }
        if (reply) cv.notify_all();
    };
    std::unique_ptr<platform::process::ChildProcess> child;
    try {
        child = platform::process::ChildProcess::launch(program_, {"dictate"},
                                                        {take, [&](int) {
                                                             std::lock_guard g(m);
                                                             ended = true;
                                                             cv.notify_all();
                                                         }});
    } catch (const zov::Error&) {
        throw zov::Error("The speech engine could not be started.");
    }
    child->write(request.dump() + "\n");
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return reply.has_value() || ended; });
    lock.unlock();
    child.reset();  // ends the child and waits for its reader
    if (reply) return *reply;
    throw zov::Error("The speech engine ended without an answer.");
}

// ---- The long-lived engine ----

namespace {

class PoolWork : public DelayedWork {
public:
    PoolWork(asio::strand<asio::any_io_executor> strand) : strand_(std::move(strand)) {}
    void start(double seconds, std::function<void()> work) {
        timer_ = std::make_shared<asio::steady_timer>(strand_);
        timer_->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds)));
        auto cancelled = cancelled_;
        timer_->async_wait([timer = timer_, cancelled, work = std::move(work)](const boost::system::error_code& ec) {
            if (!ec && !cancelled->load()) work();
        });
    }
    void cancel() override {
        cancelled_->store(true);
        asio::post(strand_, [timer = timer_] { timer->cancel(); });
    }

private:
    asio::strand<asio::any_io_executor> strand_;
    std::shared_ptr<asio::steady_timer> timer_;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// Replies to the dictation: a text value, or empty.
std::string textOf(const nlohmann::json& reply, const char* key) {
    auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

DelayScheduler backgroundScheduler() {
    auto strand = std::make_shared<asio::strand<asio::any_io_executor>>(
        asio::make_strand(platform::dispatch::ThreadPool::shared().executor()));
    return [strand](double seconds, std::function<void()> work) -> std::shared_ptr<DelayedWork> {
        auto item = std::make_shared<PoolWork>(*strand);
        item->start(seconds, std::move(work));
        return item;
    };
}

std::filesystem::path SpeechEngine::binaryURL() {
    std::error_code ec;
    auto self = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return "zov-speech";
    return self.parent_path() / "zov-speech";
}

std::shared_ptr<SpeechEngine> SpeechEngine::shared() {
    static auto* engine = new std::shared_ptr<SpeechEngine>(make({}));
    return *engine;
}

std::shared_ptr<SpeechEngine> SpeechEngine::make(Options options) {
    if (!options.binaryURL) options.binaryURL = [] { return std::optional<std::filesystem::path>(binaryURL()); };
    if (!options.schedule) options.schedule = backgroundScheduler();
    return std::shared_ptr<SpeechEngine>(new SpeechEngine(std::move(options)));
}

SpeechEngine::SpeechEngine(Options options) : options_(std::move(options)) {}

SpeechEngine::~SpeechEngine() = default;

platform::defaults::UserDefaults& SpeechEngine::defaults() const {
    return options_.defaults ? *options_.defaults : platform::defaults::UserDefaults::standard();
}

bool SpeechEngine::supported() const {
    auto path = options_.binaryURL();
    if (!path) return false;
    std::error_code ec;
    return std::filesystem::is_regular_file(*path, ec) && ::access(path->c_str(), X_OK) == 0;
}

bool SpeechEngine::canTranscribeRecordings() const { return supported() && defaults().boolean("speechEngineInstalled"); }

void SpeechEngine::warm() {
    if (!supported()) return;
    bool wasReady;
    {
        std::lock_guard g(lock_);
        if (warming_) return;
        wasReady = ready_;
        warming_ = true;
    }
    if (!wasReady) launch();
}

void SpeechEngine::launch() {
    std::weak_ptr<SpeechEngine> weak = weak_from_this();
    std::uint64_t generation;
    {
        std::lock_guard g(lock_);
        generation = ++generation_;
    }
    platform::process::ChildProcess::Handlers handlers{
        [weak, generation](std::string_view bytes) {
            if (auto self = weak.lock()) self->output(generation, bytes);
        },
        [weak, generation](int) {
            if (auto self = weak.lock()) self->terminated(generation);
        }};
    std::shared_ptr<platform::process::ChildProcess> child;
    try {
        auto path = options_.binaryURL();
        if (!path) throw zov::Error("no speech engine");
        child = platform::process::ChildProcess::launch(*path, {"dictate"}, std::move(handlers));
    } catch (const std::exception& e) {
        DictationLog::write(std::string("speech engine failed to launch: ") + e.what());
        {
            std::lock_guard g(lock_);
            warming_ = false;
        }
        resumeWaiters(false);
        return;
    }
    {
        std::lock_guard g(lock_);
        // A child that already ended (its end was handled) is not kept.
        if (endedGeneration_ != generation) process_ = child;
    }
    send({{"op", "prepare"}});
}

void SpeechEngine::running(std::function<void(std::shared_ptr<SpeechEngine>)> done) {
    {
        std::lock_guard g(lock_);
        if (ready_) {
            done(shared_from_this());
            return;
        }
    }
    if (!defaults().boolean("speechEngineInstalled")) {
        done(nullptr);
        return;
    }
    warm();
    std::weak_ptr<SpeechEngine> weak = weak_from_this();
    {
        std::unique_lock g(lock_);
        if (ready_) {
            g.unlock();
            done(shared_from_this());
            return;
        }
        waiters_.push_back([weak, done](bool ok) { done(ok ? weak.lock() : nullptr); });
    }
    options_.schedule(options_.readyWait, [weak] {
        if (auto self = weak.lock()) self->resumeWaiters(false);
    });
}

void SpeechEngine::resumeWaiters(bool ready) {
    std::vector<std::function<void(bool)>> taken;
    {
        std::lock_guard g(lock_);
        taken.swap(waiters_);
    }
    for (auto& w : taken) w(ready);
}

void SpeechEngine::begin(const std::vector<std::string>& vocabulary, Handler handler) {
    {
        std::lock_guard g(lock_);
        handler_ = std::move(handler);
        if (idleTimer_) idleTimer_->cancel();
    }
    send({{"op", "start"}, {"vocabulary", vocabulary}});
}

void SpeechEngine::send(const nlohmann::json& request) {
    std::string line;
    try {
        line = request.dump();
    } catch (const std::exception&) {
        return;
    }
    line.push_back('\n');
    writeLine(line);
}

std::string SpeechEngine::audioLine(std::string_view bytes) {
    std::string line = "{\"op\":\"audio\",\"pcm\":\"";
    line += base64Encode(bytes);
    line += "\"}\n";
    return line;
}

void SpeechEngine::sendAudio(std::string_view bytes) { writeLine(audioLine(bytes)); }

std::vector<std::string> SpeechEngine::takeLines(std::string& buffer) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (;;) {
        const auto nl = buffer.find('\n', from);
        if (nl == std::string::npos) break;
        lines.emplace_back(buffer, from, nl - from);
        from = nl + 1;
    }
    buffer.erase(0, from);
    return lines;
}

void SpeechEngine::writeLine(const std::string& line) {
    std::shared_ptr<platform::process::ChildProcess> child;
    {
        std::lock_guard g(lock_);
        child = process_;
    }
    if (!child) return;
    if (options_.watch) options_.watch(Traffic::sent, line);
    child->write(line);
}

void SpeechEngine::end() {
    dropHandler();
    scheduleIdleStop();
}

void SpeechEngine::dropHandler() {
    std::lock_guard g(lock_);
    handler_ = nullptr;
}

void SpeechEngine::paragraphs(const std::filesystem::path& file,
                              std::function<void(std::optional<nlohmann::json>)> done) {
    const std::string id = uuidString();
    std::weak_ptr<SpeechEngine> weak = weak_from_this();
    {
        std::unique_lock g(lock_);
        if (!process_) {
            g.unlock();
            done(std::nullopt);
            return;
        }
        fileWaiters_[id] = [weak, done](std::optional<nlohmann::json> reply) {
            if (auto self = weak.lock()) self->scheduleIdleStop();
            done(std::move(reply));
        };
        if (idleTimer_) idleTimer_->cancel();
    }
    send({{"op", "paragraphs"}, {"path", file.string()}, {"id", id}});
}

void SpeechEngine::resolveFile(const std::string& id, std::optional<nlohmann::json> reply) {
    std::function<void(std::optional<nlohmann::json>)> waiter;
    {
        std::lock_guard g(lock_);
        auto it = fileWaiters_.find(id);
        if (it == fileWaiters_.end()) return;
        waiter = std::move(it->second);
        fileWaiters_.erase(it);
    }
    waiter(std::move(reply));
}

void SpeechEngine::scheduleIdleStop() {
    std::weak_ptr<SpeechEngine> weak = weak_from_this();
    auto item = options_.schedule(options_.idleStop, [weak] {
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<platform::process::ChildProcess> child;
        bool busy;
        {
            std::lock_guard g(self->lock_);
            busy = self->handler_ || !self->fileWaiters_.empty();
            child = self->process_;
        }
        if (!busy && child) child->terminate();
    });
    std::lock_guard g(lock_);
    if (idleTimer_) idleTimer_->cancel();
    idleTimer_ = std::move(item);
}

void SpeechEngine::output(std::uint64_t generation, std::string_view bytes) {
    std::vector<std::string> lines;
    {
        std::lock_guard g(lock_);
        if (generation != generation_) return;
        buffer_.append(bytes);
        lines = takeLines(buffer_);
    }
    for (const auto& line : lines) {
        handleLine(generation, line);
        if (options_.watch) options_.watch(Traffic::handled, line);
    }
}

void SpeechEngine::handleLine(std::uint64_t generation, const std::string& line) {
    auto reply = nlohmann::json::parse(line, nullptr, false);
    if (!reply.is_object()) return;
    auto type = reply.find("type");
    if (type == reply.end() || !type->is_string()) return;
    const std::string kind = type->get<std::string>();
    Handler handler;
    {
        std::lock_guard g(lock_);
        handler = handler_;
    }
    if (kind == "ready") {
        bool first;
        {
            std::lock_guard g(lock_);
            first = !ready_;
            ready_ = true;
            warming_ = false;
        }
        if (first) {
            try {
                defaults().set("speechEngineInstalled", true);
            } catch (const std::exception&) {
            }
            DictationLog::write("speech engine ready (Parakeet)");
            scheduleIdleStop();
        }
        resumeWaiters(true);
    } else if (kind == "partial" || kind == "final") {
        if (handler) handler({kind == "partial" ? EventKind::partial : EventKind::final, textOf(reply, "text")});
    } else if (kind == "done") {
        if (handler) handler({EventKind::done, {}});
        dropHandler();
        scheduleIdleStop();
    } else if (kind == "paragraphs") {
        auto id = textOf(reply, "id");
        if (reply.contains("id") && reply["id"].is_string()) resolveFile(id, std::move(reply));
    } else if (kind == "error") {
        auto message = reply.contains("message") && reply["message"].is_string() ? textOf(reply, "message")
                                                                                 : std::string("error");
        if (reply.contains("id") && reply["id"].is_string()) {
            DictationLog::write("speech engine (file): " + message);
            resolveFile(textOf(reply, "id"), std::nullopt);
            return;
        }
        DictationLog::write("speech engine: " + message);
        if (handler) handler({EventKind::done, {}});
        // An error before the child's first "ready" means it could not load:
        // end it, so that the next warm() starts afresh instead of waiting on
        // a child that will never be ready.
        std::shared_ptr<platform::process::ChildProcess> failed;
        {
            std::lock_guard g(lock_);
            handler_ = nullptr;
            if (!ready_ && generation == generation_ && process_) {
                failed = process_;
                warming_ = false;
            }
        }
        if (failed) failed->terminate();
    } else if (kind == "log") {
        DictationLog::write("speech engine: " + textOf(reply, "message"));
    }
}

void SpeechEngine::terminated(std::uint64_t generation) {
    Handler handler;
    std::shared_ptr<platform::process::ChildProcess> child;
    std::map<std::string, std::function<void(std::optional<nlohmann::json>)>> files;
    {
        std::lock_guard g(lock_);
        if (generation != generation_) return;
        endedGeneration_ = generation;
        handler = std::move(handler_);
        handler_ = nullptr;
        child = std::move(process_);
        process_ = nullptr;
        buffer_.clear();
        ready_ = false;
        warming_ = false;
    }
    child.reset();
    if (handler) handler({EventKind::done, {}});
    resumeWaiters(false);
    {
        std::lock_guard g(lock_);
        files.swap(fileWaiters_);
    }
    for (auto& [id, waiter] : files) waiter(std::nullopt);
    if (options_.watch) options_.watch(Traffic::ended, {});
}

bool SpeechEngine::isReady() const {
    std::lock_guard g(lock_);
    return ready_;
}

bool SpeechEngine::isWarming() const {
    std::lock_guard g(lock_);
    return warming_;
}

std::optional<int> SpeechEngine::childPid() const {
    std::lock_guard g(lock_);
    if (!process_) return std::nullopt;
    return process_->pid();
}

bool SpeechEngine::hasHandler() const {
    std::lock_guard g(lock_);
    return static_cast<bool>(handler_);
}

}  // namespace zov::computer
