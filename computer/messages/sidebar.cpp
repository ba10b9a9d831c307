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
    const Naming& naming = namingOf(conversation, fallback);
    std::vector<std::string> rests = afterName(rowLabel, naming);
    // Its name drawn short, as a group's row may be.
    for (std::size_t at = 0; (at = rowLabel.find(", ", at)) != std::string::npos; at += 2)
        if (drawsShort(rowLabel.substr(0, at), naming)) rests.push_back(rowLabel.substr(at + 2));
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

namespace {

// What a conversation's row may show after its name: the newest words of
// any conversation it stands for, or for a newest message without words,
// one piece naming what it holds.
struct Words {
    std::vector<std::string> texts;
    bool wordless = false;
};

Words wordsOf(const RowPreview& first, const std::vector<RowPreview>& also) {
    Words w{rowTexts(first, also), first.attachment || !first.text};
    for (const auto& p : also) w.wordless |= p.attachment;
    return w;
}

// Whether `rest`, what follows a name in a row's label, is what a row with
// these newest words shows; `wordless`: where it may show what a message
// without words holds, in one piece.
bool showsWords(const std::string& rest, const Words& w, bool wordless) {
    const std::string l = normalize(rest);
    for (const auto& t : w.texts) {
        if (showsText(l, t)) return true;
        // The sidebar may cut long words short.
        if (zov::text::graphemeCount(t) > 24 && l.rfind(normalize(prefix(t, 24)), 0) == 0) return true;
    }
    return wordless && w.wordless && l.find(", ") == std::string::npos;
}

// Whether a conversation that `heads` takes by a name drawn so, with these
// newest words (any words where `w` is absent), can be drawn as the row
// `rowLabel`: some run of its leading pieces is the name, the rest its words.
template <class Heads>
bool draws(const std::string& rowLabel, const Words* w, bool wordless, Heads heads) {
    for (std::size_t at = 0;;) {
        at = rowLabel.find(", ", at);
        const std::string rest = at == std::string::npos ? std::string() : rowLabel.substr(at + 2);
        if ((!w || showsWords(rest, *w, wordless)) && heads(rowLabel.substr(0, at))) return true;
        if (at == std::string::npos) break;
        at += 2;
    }
    return false;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::vector<Element> conversationRows(const SidebarConversation& conversation, const std::vector<Element>& wins) {
    const std::string& name = conversation.name;
    Naming fallback;
    const Naming& naming = namingOf(conversation, fallback);
    std::vector<Element> rows;
    std::vector<std::string> labels;
    if (!wins.empty())
        if (auto sidebar = namedGroup("Conversations", wins.front()))
            for (Element c : children(*sidebar)) {
                auto names = actionNames(c);
                if (std::find(names.begin(), names.end(), "AXPress") == names.end()) continue;
                rows.push_back(c);
                labels.push_back(label(c));
            }
    // Every other conversation a row may be: those of the same name and those
    // that share a name or a number with this one. Any other has no name a
    // row of this one's can begin with.
    std::vector<const Namesake*> others;
    for (const auto& n : conversation.namesakes) others.push_back(&n);
    for (const auto& n : conversation.lookAlikes) others.push_back(&n);
    const Words ours = conversation.shown.empty()
                           ? Words{}
                           : wordsOf(conversation.shown.front(),
                                     std::vector<RowPreview>(conversation.shown.begin() + 1, conversation.shown.end()));
    // A row is this conversation's only when it can be drawn as that row,
    // name and words, and no other conversation can: nothing is ever opened
    // or pressed to find out whose a row is.
    auto ownHead = [&](const std::string& head) { return namesWhole(head, naming) || drawsShort(head, naming); };
    // Which rows each other conversation can be drawn as, name and words.
    std::vector<std::vector<bool>> theirs(others.size(), std::vector<bool>(rows.size())), named = theirs;
    std::vector<bool> drawnByOther(rows.size(), false);
    for (std::size_t i = 0; i < others.size(); ++i) {
        const Namesake& n = *others[i];
        const Words w = wordsOf(n.preview, n.alsoShown);
        auto heads = [&](const std::string& head) {
            return n.naming.empty() ? namesWhole(head, naming) : namesAsDrawn(head, n.naming);
        };
        for (std::size_t k = 0; k < rows.size(); ++k) {
            theirs[i][k] = draws(labels[k], &w, true, heads);
            drawnByOther[k] = drawnByOther[k] || theirs[i][k];
        }
    }
    // Its name, whole or short, and its words tell a row. A row that shows
    // one piece that isn't its newest words (what a message without words
    // holds, or words the row has not caught up with) is its only where no
    // other conversation's words are there and no other conversation that
    // may be drawn so is left without a row.
    // Where nothing else shares a name or a number with it, no other row can
    // begin with its name, whatever follows.
    Words anyPiece = ours;
    anyPiece.wordless = true;
    std::vector<bool> own(rows.size()), byWords(rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        byWords[k] = draws(labels[k], &ours, false, ownHead);
        own[k] = byWords[k] || (!drawnByOther[k] && draws(labels[k], others.empty() ? nullptr : &anyPiece, true, ownHead));
    }
    for (std::size_t i = 0; i < others.size(); ++i) {
        const Namesake& n = *others[i];
        auto heads = [&](const std::string& head) {
            return n.naming.empty() ? namesWhole(head, naming) : namesAsDrawn(head, n.naming);
        };
        // Where the words don't tell, one that may be drawn by its name with
        // one piece after it may be the row.
        for (std::size_t k = 0; k < rows.size(); ++k)
            named[i][k] = theirs[i][k] || (own[k] && !byWords[k] && draws(labels[k], nullptr, true, [&](const std::string& head) {
                              const bool alone = head.size() == labels[k].size() ||
                                                 labels[k].find(", ", head.size() + 2) == std::string::npos;
                              return alone && heads(head);
                          }));
    }
    // A conversation has one row: one whose row is in sight, a row no other
    // can be drawn as, is none of the others.
    std::vector<bool> placed(others.size(), false);
    for (std::size_t i = 0; i < others.size(); ++i)
        for (std::size_t k = 0; k < rows.size() && !placed[i]; ++k) {
            if (!theirs[i][k] || byWords[k]) continue;
            bool alone = true;
            for (std::size_t j = 0; j < others.size() && alone; ++j) alone = j == i || !theirs[j][k];
            placed[i] = alone;
        }
    std::vector<Element> sure;
    std::vector<std::size_t> doubtful;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (!own[k]) continue;
        bool alone = true;
        for (std::size_t i = 0; i < others.size() && alone; ++i) alone = placed[i] || !named[i][k];
        if (alone) sure.push_back(rows[k]);
        else doubtful.push_back(k);
    }
    // A conversation has one row: where its words tell one, that is it.
    std::vector<Element> told;
    for (std::size_t k = 0; k < rows.size(); ++k)
        if (byWords[k] && std::find_if(sure.begin(), sure.end(), [&](Element e) { return e.id == rows[k].id; }) != sure.end())
            told.push_back(rows[k]);
    if (!told.empty()) return told;
    if (!sure.empty()) return sure;
    auto choices = [&](const std::vector<const Namesake*>& whose) {
        std::string out = conversation.chatGuid;
        for (std::size_t i = 0; i < whose.size(); ++i) out += (i + 1 == whose.size() ? " and " : ", ") + whose[i]->chatGuid;
        return out;
    };
    if (!doubtful.empty()) {
        std::vector<const Namesake*> whose;
        bool sameName = true;
        for (std::size_t i = 0; i < others.size(); ++i)
            if (!placed[i] && std::any_of(doubtful.begin(), doubtful.end(), [&](std::size_t k) { return named[i][k]; })) {
                whose.push_back(others[i]);
                sameName &= i < conversation.namesakes.size();
            }
        if (sameName)
            throw ActionError(ActionError::Kind::ambiguous,
                              std::to_string(whose.size() + 1) + " conversations are named " + name + " (" + choices(whose) +
                                  ") and nothing on screen tells which is which");
        std::string shown, whom;
        for (std::size_t i = 0; i < doubtful.size(); ++i)
            shown += (i == 0 ? "" : i + 1 == doubtful.size() ? " and " : ", ") + quoted(prefix(labels[doubtful[i]], 40));
        for (std::size_t i = 0; i < whose.size(); ++i)
            whom += (i == 0 ? "" : i + 1 == whose.size() ? " or " : ", ") + whose[i]->naming.name;
        throw ActionError(ActionError::Kind::ambiguous,
                          shown + " may name " + name + " or " + whom + " (" + choices(whose) +
                              ") and nothing on screen tells which is which");
    }
    // No row in sight is this conversation's. Rows that begin with its name
    // and are no other conversation's either are drawn some way not known
    // here: they may be its, so the action refuses, naming them.
    std::vector<std::string> unknown;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (!mayNameRow(labels[k], naming)) continue;
        bool explained = false;
        for (std::size_t i = 0; i < others.size() && !explained; ++i) explained = theirs[i][k];
        if (!explained) unknown.push_back(quoted(prefix(labels[k], 40)));
    }
    if (!unknown.empty()) {
        std::string shown;
        for (std::size_t i = 0; i < unknown.size(); ++i)
            shown += (i == 0 ? "" : i + 1 == unknown.size() ? " and " : ", ") + unknown[i];
        throw ActionError(ActionError::Kind::ambiguous,
                          shown + (unknown.size() == 1 ? " begins" : " begin") + " with " + name +
                              "'s name, but no row shows its newest words after it, and nothing on screen tells "
                              "whether " + (unknown.size() == 1 ? "that row is" : "one of those rows is") + " its");
    }
    // A window's title that names it and a namesake alike tells nothing.
    std::vector<std::string> titles;
    for (std::size_t i = 1; i < wins.size(); ++i) titles.push_back(label(wins[i]));
    const bool titled = std::any_of(titles.begin(), titles.end(), [&](const std::string& t) { return namesWhole(t, naming); });
    if (titled && !conversation.namesakes.empty()) {
        const bool told = !ours.texts.empty() && std::none_of(conversation.namesakes.begin(), conversation.namesakes.end(),
                                                              [&](const Namesake& n) {
                                                                  const auto t = rowTexts(n.preview, n.alsoShown);
                                                                  return std::any_of(t.begin(), t.end(), [&](const std::string& x) {
                                                                      return std::find(ours.texts.begin(), ours.texts.end(), x) != ours.texts.end();
                                                                  });
                                                              });
        if (!told) {
            std::vector<const Namesake*> whose;
            for (const auto& n : conversation.namesakes) whose.push_back(&n);
            throw ActionError(ActionError::Kind::ambiguous,
                              std::to_string(whose.size() + 1) + " conversations are named " + name + " (" + choices(whose) +
                                  ") and nothing on screen tells which is which");
        }
    }
    return {};
}

std::vector<std::string> rowsNaming(const SidebarConversation& conversation, const std::vector<Element>& wins) {
    Naming fallback;
    const Naming& naming = namingOf(conversation, fallback);
    std::vector<std::string> out;
    if (!wins.empty())
        if (auto sidebar = namedGroup("Conversations", wins.front()))
            for (Element c : children(*sidebar))
                if (std::string l = label(c); mayNameRow(l, naming)) out.push_back("\"" + prefix(l, 40) + "\"");
    return out;
}

}  // namespace zov::computer::MessagesAX
