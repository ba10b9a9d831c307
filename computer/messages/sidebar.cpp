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

// Whether a row's label shows `t` (normalised) after a name that names the conversation.
bool rowShows(const std::string& rowLabel, const Naming& naming, const std::string& t) {
    for (const auto& rest : afterName(rowLabel, naming))
        if (showsText(normalize(rest), t)) return true;
    return false;
}

// The same for another conversation's row, which may draw its name short.
bool rowShowsTheirs(const std::string& rowLabel, const Naming& naming, const std::string& t) {
    for (const auto& rest : afterDrawnName(rowLabel, naming))
        if (showsText(normalize(rest), t)) return true;
    return false;
}

}  // namespace

SidebarConversation sidebarConversation(const Resolved& resolved) {
    std::vector<RowPreview> shown{resolved.target.conversationPreview};
    shown.insert(shown.end(), resolved.alsoShown.begin(), resolved.alsoShown.end());
    const std::string name = resolved.conversationName.value_or("");
    // Without the database's reading, the name alone names it.
    Naming naming = resolved.naming.empty() ? Naming{name, name, {}} : resolved.naming;
    return {name, std::move(shown), resolved.namesakes, resolved.longer, resolved.chatGuid, std::move(naming),
            resolved.lookAlikes};
}

namespace {

const Naming& namingOf(const SidebarConversation& conversation, Naming& fallback) {
    if (!conversation.naming.empty()) return conversation.naming;
    fallback = Naming{conversation.name, conversation.name, {}};
    return fallback;
}

}  // namespace

bool titleNames(const std::string& title, const SidebarConversation& conversation) {
    Naming fallback;
    if (!namesWhole(title, namingOf(conversation, fallback))) return false;
    return std::none_of(conversation.lookAlikes.begin(), conversation.lookAlikes.end(),
                        [&](const Namesake& n) { return namesAsDrawn(title, n.naming); });
}

bool rowShowsNewest(const std::string& rowLabel, const SidebarConversation& conversation) {
    if (conversation.shown.empty()) return false;
    Naming fallback;
    const auto rests = afterName(rowLabel, namingOf(conversation, fallback));
    std::vector<RowPreview> also(conversation.shown.begin() + 1, conversation.shown.end());
    for (const auto& t : rowTexts(conversation.shown.front(), also))
        for (const auto& rest : rests) {
            const std::string l = normalize(rest);
            if (showsText(l, t)) return true;
            // The sidebar may cut long words short.
            if (zov::text::graphemeCount(t) > 24 && l.rfind(normalize(prefix(t, 24)), 0) == 0) return true;
        }
    return false;
}

std::vector<Element> conversationRows(const SidebarConversation& conversation, const std::vector<Element>& wins) {
    const std::string& name = conversation.name;
    Naming fallback;
    const Naming& naming = namingOf(conversation, fallback);
    // The conversation's rows in the sidebar of the first window: those
    // whose label names it in any form the window draws.
    std::vector<Element> rows;
    std::vector<std::string> labels, others;  // the labels of its rows, and of every other row
    if (!wins.empty())
        if (auto sidebar = namedGroup("Conversations", wins.front()))
            for (Element c : children(*sidebar)) {
                auto names = actionNames(c);
                if (std::find(names.begin(), names.end(), "AXPress") == names.end()) continue;
                std::string l = label(c);
                if (namesRow(l, naming)) {
                    rows.push_back(c);
                    labels.push_back(std::move(l));
                } else {
                    others.push_back(std::move(l));
                }
            }
    std::vector<std::string> titles;
    for (std::size_t i = 1; i < wins.size(); ++i) titles.push_back(label(wins[i]));
    // Another conversation that a row or a window title found names as well
    // (a first name two people share, a nickname that is another's first
    // name, a group drawn by its members' first names): a namesake on screen.
    std::vector<Namesake> namesakes = conversation.namesakes;
    std::vector<const Namesake*> alike;
    const std::vector<std::string> ownWords = conversation.shown.empty()
        ? std::vector<std::string>{}
        : rowTexts(conversation.shown.front(), std::vector<RowPreview>(conversation.shown.begin() + 1, conversation.shown.end()));
    for (const auto& n : conversation.lookAlikes) {
        // One whose own row is in sight, with its own newest words and none
        // of this conversation's, is no other row: a conversation has one.
        const auto theirs = rowTexts(n.preview, n.alsoShown);
        auto showsTheirs = [&](const std::string& l) {
            return std::any_of(theirs.begin(), theirs.end(), [&](const std::string& t) { return rowShowsTheirs(l, n.naming, t); });
        };
        if (std::any_of(others.begin(), others.end(), showsTheirs)) continue;
        bool seen = false;
        for (std::size_t k = rows.size(); k-- > 0;)
            if (showsTheirs(labels[k]) &&
                std::none_of(ownWords.begin(), ownWords.end(), [&](const std::string& t) { return rowShows(labels[k], naming, t); })) {
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(k));
                labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(k));
                seen = true;
            }
        if (seen) continue;
        // A group of any size whose names, drawn whole or short, begin with
        // this conversation's is one too.
        const bool named = std::any_of(labels.begin(), labels.end(), [&](const std::string& l) { return mayNameRow(l, n.naming); }) ||
                           std::any_of(titles.begin(), titles.end(), [&](const std::string& t) {
                               return namesWhole(t, naming) && namesAsDrawn(t, n.naming);
                           });
        if (named) {
            namesakes.push_back(n);
            alike.push_back(&n);
        }
    }
    // Another conversation whose name begins with this one's ("Ada" and "Ada,
    // Bob"), or one of the same name (a group named after a person, one
    // person's phone and e-mail conversations): the row showing this
    // conversation's newest message is its row, when no namesake's row may
    // read the same. A row standing for one person's conversations on several
    // services may show the newest message of any of them.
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
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (std::any_of(ours.begin(), ours.end(), [&](const std::string& t) { return rowShows(labels[k], naming, t); }))
                previewed.push_back(rows[k]);
    } else if (newest.attachment) {
        // An attachment: its row is the one left once every namesake's row is
        // seen by its text, and the rows of longer names are set aside.
        std::vector<bool> seen(namesakes.size(), false);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            const std::string l = normalize(labels[k]);
            bool other = false;
            for (std::size_t i = 0; i < namesakes.size(); ++i)
                for (const auto& t : rowTexts(namesakes[i].preview, namesakes[i].alsoShown))
                    if (namesakes[i].naming.empty() ? rowShows(labels[k], naming, t) : rowShowsTheirs(labels[k], namesakes[i].naming, t))
                        seen[i] = other = true;
            for (const auto& longer : conversation.longer) other |= showsText(l, normalize(longer));
            if (!other) previewed.push_back(rows[k]);
        }
        previewTells = std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
    }
    const bool titled = std::any_of(titles.begin(), titles.end(), [&](const std::string& t) { return namesWhole(t, naming); });
    // Where only look-alikes could be a row's, a row none of them names is
    // this conversation's by its name, as where there are none; a row its
    // words tell goes first.
    if (conversation.namesakes.empty() && !alike.empty()) {
        if (previewTells && !previewed.empty()) return previewed;
        std::vector<Element> sure;
        for (std::size_t k = 0; k < rows.size(); ++k)
            if (std::none_of(alike.begin(), alike.end(), [&](const Namesake* n) { return mayNameRow(labels[k], n->naming); }))
                sure.push_back(rows[k]);
        if (!sure.empty()) return sure;
    }
    if (!namesakes.empty() && !previewTells && (!rows.empty() || titled)) {
        std::string choices = conversation.chatGuid;
        for (std::size_t i = 0; i < namesakes.size(); ++i)
            choices += (i + 1 == namesakes.size() ? " and " : ", ") + namesakes[i].chatGuid;
        if (alike.empty())
            throw ActionError(ActionError::Kind::ambiguous,
                              std::to_string(namesakes.size() + 1) + " conversations are named " + name + " (" + choices +
                                  ") and nothing on screen tells which is which");
        std::string whom;
        for (std::size_t i = 0; i < alike.size(); ++i)
            whom += (i == 0 ? "" : i + 1 == alike.size() ? " or " : ", ") + alike[i]->naming.name;
        const std::string shown = labels.empty() ? "the window's title" : "\"" + prefix(labels.front(), 40) + "\"";
        throw ActionError(ActionError::Kind::ambiguous,
                          shown + " may name " + name + " or " + whom + " (" + choices +
                              ") and nothing on screen tells which is which");
    }
    if ((rows.size() >= 2 || !namesakes.empty()) && previewTells)
        if (previewed.size() == 1 || !namesakes.empty()) rows = previewed;
    return rows;
}

}  // namespace zov::computer::MessagesAX
