#include "tonerail/watch.hpp"

namespace zov::tonerail {

namespace {

constexpr ad::AudioObjectPropertyAddress defaultAddress{ad::kAudioHardwarePropertyDefaultOutputDevice,
                                                        ad::kAudioObjectPropertyScopeGlobal,
                                                        ad::kAudioObjectPropertyElementMain};
constexpr ad::AudioObjectPropertyAddress sourceAddress{ad::kAudioDevicePropertyDataSource,
                                                       ad::kAudioObjectPropertyScopeOutput,
                                                       ad::kAudioObjectPropertyElementMain};

}  // namespace

Watcher::Watcher(AudioHardware& hardware, const ToneLog& log, Scheduler& queue, Hooks hooks, WatchTimings timings)
    : hw_(hardware),
      log_(log),
      queue_(queue),
      hooks_(std::move(hooks)),
      timings_(timings),
      alive_(std::make_shared<bool>(true)) {}

Watcher::~Watcher() {
    *alive_ = false;
    if (pending_) pending_->cancel();
    if (defaultListener_) hw_.removeListener(system, defaultAddress, *defaultListener_);
    if (sourceListener_ && watchedDevice_ != 0) hw_.removeListener(watchedDevice_, sourceAddress, *sourceListener_);
}

void Watcher::start() {
    current_ = route(hw_);
    watchedDevice_ = 0;
    lost_.reset();
    pending_.reset();
    std::weak_ptr<bool> alive = alive_;
    defaultListener_ = hw_.addListener(system, defaultAddress, [this, alive] {
        if (alive.lock()) changed();
    });
    watchSource();
    log_.log("watching, output " + describe(hw_, current_.id));
    lastClaim_.reset();
}

void Watcher::watchSource() {
    if (current_.id == watchedDevice_) return;
    if (watchedDevice_ != 0 && sourceListener_) {
        hw_.removeListener(watchedDevice_, sourceAddress, *sourceListener_);
    }
    sourceListener_.reset();
    watchedDevice_ = current_.id;
    if (hw_.hasProperty(watchedDevice_, sourceAddress)) {
        std::weak_ptr<bool> alive = alive_;
        sourceListener_ = hw_.addListener(watchedDevice_, sourceAddress, [this, alive] {
            if (alive.lock()) changed();
        });
    }
}

void Watcher::changed() {
    if (pending_) pending_->cancel();
    std::weak_ptr<bool> alive = alive_;
    pending_ = queue_.after(timings_.debounce, [this, alive] {
        if (alive.lock()) routeCheck();
    });
}

void Watcher::routeCheck() {
    const Device n = defaultOutput(hw_);
    const auto s = uint32(hw_, n, ad::kAudioDevicePropertyDataSource, ad::kAudioObjectPropertyScopeOutput);
    const bool p = private_(hw_, n);

    if (n == current_.id && s == current_.source) {
        current_ = Route{n, s, p};
        watchSource();
        return;
    }

    log_.log("route " + describe(hw_, current_.id) + " -> " + describe(hw_, n));
    const auto previous = bluetoothAddress(hw_, current_.id);
    if (p) {
        lost_.reset();
    } else {
        if (previous) {
            lost_ = previous;
            log_.log("lost " + *previous + "? checking in 4s");
            std::weak_ptr<bool> alive = alive_;
            queue_.after(timings_.lossCheck, [this, alive, address = *previous] {
                if (alive.lock()) lossCheck(address);
            });
        }
        log_.log("pause");
        hooks_.print("pause");
    }
    if (isBluetooth(hw_, n)) {
        log_.log("headphones");
        hooks_.print("headphones");
    }
    current_ = Route{n, s, p};
    watchSource();
}

void Watcher::lossCheck(const std::string& address) {
    if (!lost_ || *lost_ != address) return;
    if (!outputFor(hw_, address) || private_(hw_, defaultOutput(hw_))) {
        log_.log(address + " gone: will take it back when a tab plays");
        return;
    }
    lost_.reset();
    log_.log(address + " still an output: switched away on purpose, not taking it back");
}

void Watcher::claim() {
    if (lost_ && !current_.isPrivate) {
        const auto now = queue_.now();
        if (!lastClaim_ || now - *lastClaim_ > timings_.claimSpacing) {
            log_.log("tab audible: claiming " + *lost_);
            lastClaim_ = now;
            if (hooks_.startClaim) hooks_.startClaim(*lost_);
        }
        return;
    }
    log_.log("tab audible: nothing to claim (lost=" + lost_.value_or("none") + ", output " +
             describe(hw_, current_.id) + ")");
}

// Input ----------------------------------------------------------------------

namespace {

// Tab and the space separators (general category Zs), as UTF-8.
constexpr std::string_view kHorizontalSpaces[] = {
    "\t", " ", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u202F", "\u205F", "\u3000"};

std::string_view trimHorizontalSpace(std::string_view text) {
    for (bool again = true; again;) {
        again = false;
        for (auto space : kHorizontalSpaces) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                again = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                again = true;
            }
        }
    }
    return text;
}

}  // namespace

std::string decodeUtf8Replacing(std::string_view bytes) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        const unsigned char c = at(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (len == 0) {
            out += kReplacement;
            ++i;
            continue;
        }
        // A maximal valid prefix of a sequence counts as one replacement.
        std::size_t k = 1;
        while (k < len && i + k < bytes.size()) {
            const unsigned char b = at(i + k);
            const unsigned char min = k == 1 ? lo : 0x80;
            const unsigned char max = k == 1 ? hi : 0xBF;
            if (b < min || b > max) break;
            ++k;
        }
        if (k == len) {
            out.append(bytes.substr(i, len));
        } else {
            out += kReplacement;
        }
        i += k;
    }
    return out;
}

bool InputLines::feed(std::string_view bytes) {
    input_ += decodeUtf8Replacing(bytes);
    bool claim = false;
    std::size_t start = 0;
    for (;;) {
        const auto lf = input_.find('\n', start);
        if (lf == std::string::npos) break;
        if (overlong_) {
            overlong_ = false;  // the tail of a line too long to keep
        } else if (!claim) {
            claim = trimHorizontalSpace(std::string_view(input_.data() + start, lf - start)) == "claim";
        }
        start = lf + 1;
    }
    input_.erase(0, start);
    if (input_.size() > kMaxPending) {
        input_.clear();
        overlong_ = true;
    }
    return claim;
}

}  // namespace zov::tonerail
