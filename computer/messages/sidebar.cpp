// The sidebar rows a conversation may be: by its name, and by the words
// its row shows where another row could be taken for it.
#include "computer/messages/ax.hpp"
#include "platform/text/text.hpp"

#include <algorithm>

namespace zov::computer::MessagesAX {
namespace {

std::string rowText(const RowPreview& p) { return p.text ? normalize(*p.text) : std::string(); }

// Whether a row's label (normalised) reads `shown` whole, alone or before a comma.
bool showsText(const std::string& l, const std::string& shown) { return l == shown || l.rfind(shown + ",", 0) == 0; }

// The words a row may show after the name, each once.
std::vector<std::string> rowTexts(const RowPreview& first, const std::vector<RowPreview>& also) {
    std::vector<std::string> out;
    auto add = [&](const RowPreview& p) {
        if (std::string t = rowText(p); !t.empty() && std::find(out.begin(), out.end(), t) == out.end())
            out.push_back(std::move(t));
    };
    add(first);
    for (const auto& p : also) add(p);
    return out;
}

}  // namespace

SidebarConversation sidebarConversation(const Resolved& resolved) {
    std::vector<RowPreview> shown{resolved.target.conversationPreview};
    shown.insert(shown.end(), resolved.alsoShown.begin(), resolved.alsoShown.end());
    return {resolved.conversationName.value_or(""), std::move(shown), resolved.namesakes, resolved.longer,
            resolved.chatGuid};
}

bool rowShowsNewest(const std::string& rowLabel, const SidebarConversation& conversation) {
    if (conversation.shown.empty()) return false;
    const std::string l = normalize(rowLabel);
    std::vector<RowPreview> also(conversation.shown.begin() + 1, conversation.shown.end());
    for (const auto& t : rowTexts(conversation.shown.front(), also)) {
        if (showsText(l, normalize(conversation.name + ", " + t))) return true;
        // The sidebar may cut long words short.
        if (zov::text::graphemeCount(t) > 24 && l.rfind(normalize(conversation.name + ", " + prefix(t, 24)), 0) == 0)
            return true;
    }
    return false;
}

std::vector<Element> conversationRows(const SidebarConversation& conversation, const std::vector<Element>& wins) {
    const std::string& name = conversation.name;
    // The conversation's rows in the sidebar of the first window.
    std::vector<Element> rows;
    if (!wins.empty())
        if (auto sidebar = namedGroup("Conversations", wins.front()))
            for (Element c : children(*sidebar)) {
                auto names = actionNames(c);
                bool press = std::find(names.begin(), names.end(), "AXPress") != names.end();
                std::string l = label(c);
                if (press && (l == name || l.rfind(name + ",", 0) == 0)) rows.push_back(c);
            }
    // Another conversation whose name begins with this one's ("Ada" and "Ada,
    // Bob"), or one of the same name (a group named after a person, one
    // person's phone and e-mail conversations): the row showing this
    // conversation's newest message is its row, when no namesake's row may
    // read the same. A row standing for one person's conversations on several
    // services may show the newest message of any of them.
    const auto& namesakes = conversation.namesakes;
    const RowPreview newest = conversation.shown.empty() ? RowPreview{} : conversation.shown.front();
    const std::vector<RowPreview> also(conversation.shown.empty() ? conversation.shown.end() : conversation.shown.begin() + 1,
                                       conversation.shown.end());
    const std::vector<std::string> ours = rowTexts(newest, also);
    std::vector<Element> previewed;
    bool previewTells = false;
    if (!rowText(newest).empty()) {
        previewTells = std::none_of(namesakes.begin(), namesakes.end(), [&](const Namesake& n) {
            const auto theirs = rowTexts(n.preview, n.alsoShown);
            return std::any_of(theirs.begin(), theirs.end(), [&](const std::string& t) {
                return std::find(ours.begin(), ours.end(), t) != ours.end();
            });
        });
        for (Element r : rows) {
            const std::string l = normalize(label(r));
            if (std::any_of(ours.begin(), ours.end(), [&](const std::string& t) { return showsText(l, normalize(name + ", " + t)); }))
                previewed.push_back(r);
        }
    } else if (newest.attachment) {
        // An attachment: its row is the one left once every namesake's row is
        // seen by its text, and the rows of longer names are set aside.
        std::vector<bool> seen(namesakes.size(), false);
        for (Element r : rows) {
            const std::string l = normalize(label(r));
            bool other = false;
            for (std::size_t i = 0; i < namesakes.size(); ++i)
                for (const auto& t : rowTexts(namesakes[i].preview, namesakes[i].alsoShown))
                    if (showsText(l, normalize(name + ", " + t))) seen[i] = other = true;
            for (const auto& longer : conversation.longer) other |= showsText(l, normalize(longer));
            if (!other) previewed.push_back(r);
        }
        previewTells = std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
    }
    bool titled = false;
    for (std::size_t i = 1; i < wins.size(); ++i) titled |= label(wins[i]) == name;
    if (!namesakes.empty() && !previewTells && (!rows.empty() || titled)) {
        std::string choices = conversation.chatGuid;
        for (std::size_t i = 0; i < namesakes.size(); ++i)
            choices += (i + 1 == namesakes.size() ? " and " : ", ") + namesakes[i].chatGuid;
        throw ActionError(ActionError::Kind::ambiguous,
                          std::to_string(namesakes.size() + 1) + " conversations are named " + name + " (" + choices +
                              ") and nothing on screen tells which is which");
    }
    if ((rows.size() >= 2 || !namesakes.empty()) && previewTells)
        if (previewed.size() == 1 || !namesakes.empty()) rows = previewed;
    return rows;
}

}  // namespace zov::computer::MessagesAX
