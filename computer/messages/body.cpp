#include "computer/messages/body.hpp"

#include "computer/messages/trap.hpp"
#include "platform/text/text.hpp"

#include <plist/plist.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <variant>
#include <vector>

namespace zov::computer {

const std::string_view TypedStream::magic("\x04\x0b" "streamtyped", 13);

std::optional<std::string> TypedStream::decodeText(std::string_view data) { return scanDecode(data); }

std::optional<std::string> TypedStream::scanDecode(std::string_view data) {
    const std::size_t n = data.size();
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    for (std::size_t i = 0; i + 4 < n; ++i) {
        if (byte(i) != 0x84 || byte(i + 1) != 0x01 || byte(i + 2) != 0x2B) continue;
        unsigned L = byte(i + 3);
        std::size_t length = 0, start = 0;
        if (L >= 0x01 && L <= 0x80) {
            length = L;
            start = i + 4;
        } else if (L == 0x81) {
            if (i + 6 > n) return std::nullopt;
            length = byte(i + 4) | (static_cast<std::size_t>(byte(i + 5)) << 8);
            start = i + 6;
        } else if (L == 0x82) {
            if (i + 8 > n) return std::nullopt;
            length = byte(i + 4) | (static_cast<std::size_t>(byte(i + 5)) << 8) |
                     (static_cast<std::size_t>(byte(i + 6)) << 16) | (static_cast<std::size_t>(byte(i + 7)) << 24);
            start = i + 8;
        } else {
            continue;
        }
        if (length == 0 || length > n - start) continue;
        std::string_view text = data.substr(start, length);
        if (zov::text::isValidUtf8(text)) return std::string(text);
    }
    return std::nullopt;
}

namespace {

// A keyed archive resolved into the few shapes the balloon needs. Anything
// outside the allowed classes, a reference out of range, a cycle or too much
// nesting makes the whole payload unreadable.
struct Unreadable : std::runtime_error {
    Unreadable() : std::runtime_error("unreadable keyed archive") {}
};

struct Node;
using Dict = std::map<std::string, std::shared_ptr<Node>>;
struct Node {
    std::variant<std::monostate, std::string, Dict> value;  // monostate: another allowed kind
};

const std::set<std::string> kAllowedClasses = {"NSDictionary", "NSMutableDictionary", "NSArray", "NSMutableArray",
                                               "NSString",     "NSMutableString",     "NSNumber", "NSData",
                                               "NSURL",        "NSUUID",              "NSDate"};

struct PlistHolder {
    plist_t p = nullptr;
    ~PlistHolder() {
        if (p) plist_free(p);
    }
};

class Resolver {
public:
    explicit Resolver(plist_t objects) : objects_(objects), count_(plist_array_get_size(objects)) {}

    std::shared_ptr<Node> resolveRef(plist_t ref) {
        if (!ref || plist_get_node_type(ref) != PLIST_UID) throw Unreadable();
        std::uint64_t uid = 0;
        plist_get_uid_val(ref, &uid);
        return resolve(uid);
    }

    std::shared_ptr<Node> resolve(std::uint64_t uid) {
        if (uid >= count_) throw Unreadable();
        if (++visits_ > 20000 || active_.size() > 64) throw Unreadable();
        if (active_.count(uid)) throw Unreadable();
        plist_t obj = plist_array_get_item(objects_, static_cast<std::uint32_t>(uid));
        if (uid == 0 && stringOf(obj) == std::optional<std::string>("$null")) return std::make_shared<Node>();
        active_.insert(uid);
        auto out = build(obj);
        active_.erase(uid);
        return out;
    }

private:
    static std::optional<std::string> stringOf(plist_t node) {
        if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
        std::uint64_t len = 0;
        const char* p = plist_get_string_ptr(node, &len);
        if (!p) return std::nullopt;
        return std::string(p, static_cast<std::size_t>(len));
    }

    std::string className(plist_t dict) {
        plist_t cls = plist_dict_get_item(dict, "$class");
        if (!cls || plist_get_node_type(cls) != PLIST_UID) throw Unreadable();
        std::uint64_t uid = 0;
        plist_get_uid_val(cls, &uid);
        if (uid >= count_) throw Unreadable();
        plist_t c = plist_array_get_item(objects_, static_cast<std::uint32_t>(uid));
        if (!c || plist_get_node_type(c) != PLIST_DICT) throw Unreadable();
        auto name = stringOf(plist_dict_get_item(c, "$classname"));
        if (!name) throw Unreadable();
        return *name;
    }

    std::vector<plist_t> items(plist_t dict, const char* key) {
        plist_t a = plist_dict_get_item(dict, key);
        std::vector<plist_t> out;
        if (!a) return out;
        if (plist_get_node_type(a) != PLIST_ARRAY) throw Unreadable();
        for (std::uint32_t i = 0; i < plist_array_get_size(a); ++i) out.push_back(plist_array_get_item(a, i));
        return out;
    }

    std::shared_ptr<Node> build(plist_t obj) {
        auto node = std::make_shared<Node>();
        if (!obj) throw Unreadable();
        switch (plist_get_node_type(obj)) {
            case PLIST_STRING:
                node->value = stringOf(obj).value_or("");
                return node;
            case PLIST_BOOLEAN:
            case PLIST_UINT:
            case PLIST_REAL:
            case PLIST_DATA:
            case PLIST_DATE:
                return node;
            case PLIST_DICT:
                break;
            default:
                throw Unreadable();
        }
        std::string cls = className(obj);
        if (!kAllowedClasses.count(cls)) throw Unreadable();
        if (cls == "NSDictionary" || cls == "NSMutableDictionary") {
            auto keys = items(obj, "NS.keys");
            auto values = items(obj, "NS.objects");
            if (keys.size() != values.size()) throw Unreadable();
            Dict d;
            for (std::size_t i = 0; i < keys.size(); ++i) {
                auto k = resolveRef(keys[i]);
                auto v = resolveRef(values[i]);
                auto* ks = std::get_if<std::string>(&k->value);
                if (!ks) throw Unreadable();
                d[*ks] = v;
            }
            node->value = std::move(d);
        } else if (cls == "NSArray" || cls == "NSMutableArray") {
            for (plist_t ref : items(obj, "NS.objects")) resolveRef(ref);
        } else if (cls == "NSString" || cls == "NSMutableString") {
            auto s = stringOf(plist_dict_get_item(obj, "NS.string"));
            if (!s) throw Unreadable();
            node->value = *s;
        } else if (cls == "NSURL") {
            for (const char* key : {"NS.base", "NS.relative"})
                if (plist_t ref = plist_dict_get_item(obj, key)) resolveRef(ref);
        }
        return node;
    }

    plist_t objects_;
    std::uint32_t count_;
    std::set<std::uint64_t> active_;
    std::size_t visits_ = 0;
};

// Whether a binary property list stays within the bounds, found without
// recursion: every object's nesting and expanded size are worked out once,
// children first, on a stack of our own. A malformed list is refused too.
bool binaryPlistWithinBounds(std::string_view data) {
    const std::size_t n = data.size();
    if (n < 8 + 32) return false;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
    // The big-endian number of `size` bytes at `at`, when it lies inside the data.
    auto number = [&](std::size_t at, std::size_t size) -> std::optional<std::uint64_t> {
        if (size == 0 || size > 8 || at > n || size > n - at) return std::nullopt;
        std::uint64_t out = 0;
        for (std::size_t i = 0; i < size; ++i) out = (out << 8) | byte(at + i);
        return out;
    };
    const std::size_t trailer = n - 32;
    const std::size_t offsetSize = byte(trailer + 6), refSize = byte(trailer + 7);
    const auto count = number(trailer + 8, 8), top = number(trailer + 16, 8), table = number(trailer + 24, 8);
    if (!count || !top || !table || *count == 0 || *count > ChatBalloon::maxObjects || *top >= *count ||
        *table >= trailer || offsetSize == 0 || offsetSize > 8 || refSize == 0 || refSize > 8 ||
        *count > (trailer - *table) / offsetSize)
        return false;

    struct Frame {
        std::uint64_t index = 0;
        bool container = false;
        std::vector<std::uint64_t> children;
        std::size_t next = 0;
    };
    // The object at `index`: whether it is an array, set or dictionary, and
    // the objects it holds; absent when malformed.
    auto frame = [&](std::uint64_t index) -> std::optional<Frame> {
        auto offset = number(static_cast<std::size_t>(*table + index * offsetSize), offsetSize);
        if (!offset || *offset < 8 || *offset >= trailer) return std::nullopt;
        std::size_t at = static_cast<std::size_t>(*offset);
        const unsigned kind = byte(at) >> 4;
        Frame f;
        f.index = index;
        f.container = kind == 0xA || kind == 0xC || kind == 0xD;
        if (!f.container) return f;
        std::uint64_t items = byte(at) & 0x0F;
        ++at;
        if (items == 0x0F) {
            if (at >= trailer || (byte(at) >> 4) != 0x1) return std::nullopt;
            const std::size_t size = std::size_t{1} << (byte(at) & 0x07);
            auto v = number(at + 1, size);
            if (!v) return std::nullopt;
            items = *v;
            at += 1 + size;
        }
        const std::uint64_t perItem = kind == 0xD ? 2 : 1;
        if (at > trailer || items > (trailer - at) / refSize / perItem) return std::nullopt;
        for (std::uint64_t i = 0; i < items * perItem; ++i) {
            auto ref = number(at + static_cast<std::size_t>(i) * refSize, refSize);
            if (!ref || *ref >= *count) return std::nullopt;
            f.children.push_back(*ref);
        }
        return f;
    };

    enum : unsigned char { unseen, open, done };
    std::vector<unsigned char> state(static_cast<std::size_t>(*count), unseen);
    std::vector<std::size_t> nesting(state.size(), 0), expanded(state.size(), 0);
    std::vector<Frame> path;
    auto enter = [&](std::uint64_t index) {
        auto f = frame(index);
        if (!f) return false;
        state[index] = open;
        path.push_back(std::move(*f));
        // All but the last on the path are containers.
        return path.size() <= ChatBalloon::maxNesting + 1;
    };
    if (!enter(*top)) return false;
    while (!path.empty()) {
        Frame& f = path.back();
        if (f.next < f.children.size()) {
            const std::uint64_t child = f.children[f.next++];
            if (state[child] == open) return false;  // a container inside itself
            if (state[child] == unseen && !enter(child)) return false;
            continue;
        }
        std::size_t deepest = 0, total = 1;
        for (std::uint64_t c : f.children) {
            deepest = std::max(deepest, nesting[c]);
            total += expanded[c];
            if (total > ChatBalloon::maxObjects) return false;
        }
        nesting[f.index] = f.container ? deepest + 1 : 0;
        if (nesting[f.index] > ChatBalloon::maxNesting) return false;
        expanded[f.index] = total;
        state[f.index] = done;
        path.pop_back();
    }
    return true;
}

// Whether an XML property list nests its arrays and dictionaries no deeper
// than the bound; comments and character data are passed over.
bool xmlPlistWithinBounds(std::string_view data) {
    std::size_t depth = 0;
    for (std::size_t i = data.find('<'); i < data.size(); i = data.find('<', i)) {
        const std::string_view rest = data.substr(i);
        std::string_view end = ">";
        if (rest.substr(0, 4) == "<!--") end = "-->";
        else if (rest.substr(0, 9) == "<![CDATA[") end = "]]>";
        const std::size_t close = data.find(end, i + 1);
        if (close == std::string_view::npos) break;
        std::string_view tag = data.substr(i + 1, close - i - 1);
        i = close + end.size();
        if (end != ">") continue;
        const bool closing = !tag.empty() && tag.front() == '/';
        if (closing) tag.remove_prefix(1);
        const bool empty = !tag.empty() && tag.back() == '/';
        const std::string_view name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
        if (name != "array" && name != "dict") continue;
        if (closing) {
            if (depth > 0) --depth;
        } else if (!empty && ++depth > ChatBalloon::maxNesting) {
            return false;
        }
    }
    return true;
}

// The root dictionary of a keyed archive, or absent.
std::optional<Dict> unarchiveDictionary(const std::string& payload) {
    if (payload.size() > ChatBalloon::maxPayloadBytes) return std::nullopt;
    const bool binary = payload.size() >= 8 && payload.compare(0, 8, "bplist00") == 0;
    if (!(binary ? binaryPlistWithinBounds(payload) : xmlPlistWithinBounds(payload))) return std::nullopt;
    PlistHolder root;
    plist_from_memory(payload.data(), static_cast<std::uint32_t>(payload.size()), &root.p);
    if (!root.p || plist_get_node_type(root.p) != PLIST_DICT) return std::nullopt;
    plist_t objects = plist_dict_get_item(root.p, "$objects");
    plist_t top = plist_dict_get_item(root.p, "$top");
    if (!objects || plist_get_node_type(objects) != PLIST_ARRAY || !top || plist_get_node_type(top) != PLIST_DICT)
        return std::nullopt;
    std::shared_ptr<Node> rootNode;
    auto caught = tryCatch([&] {
        Resolver r(objects);
        rootNode = r.resolveRef(plist_dict_get_item(top, "root"));
    });
    if (caught || !rootNode) return std::nullopt;
    if (auto* d = std::get_if<Dict>(&rootNode->value)) return *d;
    return std::nullopt;
}

std::optional<std::string> clean(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    std::string t;
    for (std::size_t i = 0; i < s->size(); ++i) {
        if (s->compare(i, 2, "\xC2\xA0") == 0) {
            t += ' ';
            ++i;
        } else {
            t += (*s)[i];
        }
    }
    t = zov::text::trim(t);
    if (t.empty()) return std::nullopt;
    return t;
}

std::optional<std::string> stringAt(const Dict& d, const std::string& key) {
    auto it = d.find(key);
    if (it == d.end()) return std::nullopt;
    if (auto* s = std::get_if<std::string>(&it->second->value)) return *s;
    return std::nullopt;
}

}  // namespace

std::optional<ChatBalloon> ChatBalloon::decode(const std::string& bundleID, const std::optional<std::string>& payload) {
    if (bundleID.empty() || bundleID == richLinkBundleID) return std::nullopt;
    ChatBalloon b;
    b.bundleID = bundleID;
    if (!payload || payload->empty()) return b;
    auto root = unarchiveDictionary(*payload);
    if (!root) return b;
    b.app = clean(stringAt(*root, "an"));
    b.summary = clean(stringAt(*root, "ldtext"));
    if (auto it = root->find("userInfo"); it != root->end())
        if (auto* info = std::get_if<Dict>(&it->second->value)) {
            b.caption = clean(stringAt(*info, "caption"));
            b.subcaption = clean(stringAt(*info, "subcaption"));
        }
    return b;
}

std::optional<std::string> ChatBalloon::displayText() const {
    if (auto s = clean(summary)) return s;
    std::string out;
    for (const auto& part : {clean(caption), clean(subcaption)}) {
        if (!part) continue;
        if (!out.empty()) out += ": ";
        out += *part;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace zov::computer
