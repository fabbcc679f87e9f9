// The contacts tab's index letters, order and search, and its selection model driven by
// sequences of clicks and keys over a shown list.
#include "app/features/contacts/logic/contact_letters.h"
#include "app/features/contacts/logic/contact_rows.h"
#include "app/features/contacts/logic/contact_selection.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

Friendship person(const QString& id, const QString& name, const QString& remark = {}, const QString& bio = {})
{
    Friendship f;
    f.id = id;
    f.name = name;
    f.remark = remark;
    f.bio = bio;
    return f;
}

// "A: alice | B: Bob | #: 1st, Émile, "
QString layout(const ContactGroups& groups)
{
    QStringList parts;
    for (const ContactGroup& g : groups) {
        QStringList names;
        // An empty display name still takes its place in the join, so a nameless friend beside
        // "1st" and "Émile" comes out as ", 1st, Émile" and would be missed if dropped.
        for (const Friendship& f : g.friends) names << f.displayName();
        parts << g.letter + QStringLiteral(": ") + names.join(QStringLiteral(", "));
    }
    return parts.join(QStringLiteral(" | "));
}

QStringList ids(const QList<Friendship>& friends)
{
    QStringList out;
    for (const Friendship& f : friends) out << f.id;
    return out;
}

TEST(ContactLetters, GroupsAndOrdersNamesOfEveryScript)
{
    struct Case {
        const char* what;
        QList<Friendship> friends;
        const char* expected;
    };
    // Inputs arrive out of the expected order, so a grouping that merely kept it would fail.
    // Chinese names take their place by pinyin: 李四 reads lisi, which falls between la and lu,
    // hence La, 李四, Lu. 張偉 and 张伟 both read zhangwei, and such a tie is expected in the order
    // given.
    const Case cases[] = {
        {"mixed scripts, # last",
         {person("1", "Bob"), person("2", "alice"), person("3", "张三"), person("4", "1st"), person("5", "Émile"),
          person("6", "")},
         "A: alice | B: Bob | Z: 张三 | #: , 1st, Émile"},
        {"Chinese and Latin interleave under one letter", {person("1", "Lu"), person("2", "李四"), person("3", "La")},
         "L: La, 李四, Lu"},
        {"traditional characters file with their simplified form", {person("1", "張偉"), person("2", "张伟")},
         "Z: 張偉, 张伟"},
        {"a remark wins over the name", {person("1", "Alice", "Mom"), person("2", "Max")}, "M: Max, Mom"},
        {"kana and Hangul go under #", {person("1", "さくら"), person("2", "민수"), person("3", "Zed")},
         "Z: Zed | #: さくら, 민수"},
    };
    for (const Case& c : cases) EXPECT_EQ(layout(groupContacts(c.friends)), QString::fromUtf8(c.expected)) << c.what;
}

TEST(ContactLetters, LettersKeysAndGroupOrder)
{
    EXPECT_EQ(firstLetterFor("李"), "L");
    EXPECT_EQ(firstLetterFor("li"), "L");
    EXPECT_EQ(firstLetterFor(""), "#");
    EXPECT_EQ(firstLetterFor("😀"), "#");
    EXPECT_EQ(pinyinSortKey("张三"), "zhangsan");
    EXPECT_EQ(pinyinSortKey("Bob"), "bob");
    // Just the sign of the result counts, as for a sort comparison. "#" has a lower character code
    // than "A", so a plain string comparison would put its group first; these lines pin it last,
    // and equal to itself.
    EXPECT_LT(compareLetterGroup("A", "Z"), 0);
    EXPECT_GT(compareLetterGroup("#", "Z"), 0);
    EXPECT_LT(compareLetterGroup("Z", "#"), 0);
    EXPECT_EQ(compareLetterGroup("#", "#"), 0);
}

TEST(ContactLetters, SearchByNamePinyinInitialsPlainNameAndBio)
{
    const QList<Friendship> friends = {person("1", "Bob"), person("2", "张三"), person("3", "Alice", "Mom"),
                                       person("4", "Emile", {}, "Plays the cello on weekends"), person("5", "Zsofia")};
    struct Case {
        const char* query;
        QStringList expected;
    };
    const Case cases[] = {
        {"zs", {"2", "5"}},       // initials of 张三, substring of Zsofia; in the list's order
        {"zhangsan", {"2"}},      // full pinyin
        {"mom", {"3"}},           // the remark
        {"Alice", {"3"}},         // the plain name under a remark
        {"CELLO", {"4"}},         // a bio word, any case
        {"nobody", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(searchContacts(friends, QString::fromUtf8(c.query))), c.expected) << c.query;
}

// The list's rows as "A: alice, Bob | Z: 张三", the shortcut rows first as "+".
QString rowLayout(const QList<ContactRow>& rows, const QList<Friendship>& friends)
{
    QStringList parts;
    QStringList names;
    QString letter;
    QString lead;
    for (const ContactRow& r : rows) {
        if (r.kind == ContactRow::Kind::letter) {
            // A letter row closes the group before it. At the first one letter is still empty, so
            // nothing is flushed.
            if (!letter.isEmpty()) parts << letter + QStringLiteral(": ") + names.join(QStringLiteral(", "));
            letter = QString(QChar(r.letter));
            names.clear();
        } else if (r.kind == ContactRow::Kind::contact) {
            // friendAt is an index into the friends the rows were built from, so the caller must
            // pass that same list in the same order.
            names << friends.at(r.friendAt).displayName();
        } else {
            // Any other kind counts as one plus, a noMatch row included, so this text suits
            // listings without a query.
            lead += QLatin1Char('+');
        }
    }
    // No letter row follows the last group, so it is flushed here or would be missing from the
    // text.
    if (!letter.isEmpty()) parts << letter + QStringLiteral(": ") + names.join(QStringLiteral(", "));
    return lead + QLatin1Char(' ') + parts.join(QStringLiteral(" | "));
}

// The index the list is built from groups and finds exactly as the functions above, whether the
// names' pinyin is worked out on the spot, handed in from a worker, or kept from the last change.
TEST(ContactIndexRows, GroupAndSearchAsTheIndexFunctionsDo)
{
    QList<Friendship> friends = {person("1", "Bob"),    person("2", "alice"),  person("3", "张三"), person("4", "1st"),
                                 person("5", "Émile"),  person("6", ""),       person("7", "李四"), person("8", "Lu", "Mom"),
                                 person("9", "Zsofia", {}, "Plays the cello"), person("10", "張偉"), person("11", "さくら")};
    for (const bool handedIn : {false, true}) {
        SCOPED_TRACE(handedIn ? "pinyin from a worker" : "pinyin on the spot");
        ContactIndex index;
        if (handedIn) {
            // The worker's round trip in three calls: ask which names lack pinyin, work it out
            // apart from the index, hand it back. Afterwards no name may be left over, or a
            // listing would still have that work to do.
            index.addPinyin(pinyinFor(index.namesWithoutPinyin(friends)));
            EXPECT_TRUE(index.namesWithoutPinyin(friends).isEmpty());
        }
        const QString expected = QStringLiteral("++++ ") + layout(groupContacts(friends));
        EXPECT_EQ(rowLayout(index.rows(friends, {}), friends), expected);
        EXPECT_EQ(rowLayout(index.rows(friends, {}), friends), expected) << "kept keys";
        // The expected ids come from searchContacts, so these queries pin agreement between the
        // two searches, not particular hits. "z s" has a space inside, and "张" is a single
        // character rather than pinyin.
        for (const char* query : {"zs", "zhangsan", "mom", "Lu", "CELLO", "z s", "张", "nobody"}) {
            QStringList found;
            for (const ContactRow& r : index.rows(friends, QString::fromUtf8(query)))
                if (r.kind == ContactRow::Kind::contact) found << friends.at(r.friendAt).id;
            EXPECT_EQ(found, ids(searchContacts(friends, QString::fromUtf8(query)))) << query;
        }
    }
    // The names met by a listing are handed out once for their pinyin: the shown ones and the
    // plain name under a remark; then only a newcomer's.
    {
        ContactIndex index;
        // Called for its side effect: the rows are dropped, but the index notes the names it met
        // without pinyin.
        index.rows(friends, {});
        QStringList names = index.takeNewNamesWithoutPinyin();
        names.sort();
        QStringList expected = index.namesWithoutPinyin(friends);
        expected.sort();
        EXPECT_EQ(names, expected);
        EXPECT_TRUE(names.contains(QStringLiteral("Lu"))) << "the plain name under the remark";
        index.addPinyin(pinyinFor(names));
        friends.append(person("12", "Neu"));
        index.rows(friends, {});
        EXPECT_EQ(index.takeNewNamesWithoutPinyin(), QStringList{"Neu"});
        // Taking empties the collection, so a second take without a listing in between has nothing
        // to give.
        EXPECT_TRUE(index.takeNewNamesWithoutPinyin().isEmpty());
        friends.removeLast();
    }
    // No hit: one row that says so. A friend renamed many times over files under his new name,
    // and the keys kept through the dropping of the old names (pinyin handed in first) still find.
    ContactIndex index;
    const QList<ContactRow> none = index.rows(friends, QStringLiteral("nobody"));
    ASSERT_EQ(none.size(), 1);
    EXPECT_EQ(none.first().kind, ContactRow::Kind::noMatch);
    index.addPinyin(pinyinFor(index.namesWithoutPinyin(friends)));
    // Each round lists the friends under another name, "Bob 0" to "Bob 199", so the index meets
    // 200 names of which none is in use once the friend becomes Yann.
    for (int i = 0; i < 200; ++i) {
        friends[0].name = QStringLiteral("Bob %1").arg(i);
        index.rows(friends, {});
    }
    friends[0].name = QStringLiteral("Yann");
    EXPECT_EQ(rowLayout(index.rows(friends, {}), friends), QStringLiteral("++++ ") + layout(groupContacts(friends)));
    for (const char* query : {"zs", "zw", "emile", "mom", "cello", "yann"}) {
        QStringList found;
        for (const ContactRow& r : index.rows(friends, QString::fromUtf8(query)))
            if (r.kind == ContactRow::Kind::contact) found << friends.at(r.friendAt).id;
        EXPECT_EQ(found, ids(searchContacts(friends, QString::fromUtf8(query)))) << query << " after the old names went";
    }
}

// ---- selection

enum class Step { plain, shift, toggle, up, down, shiftUp, shiftDown, all, escape };
// One click or key press. Click steps use row as an index into the shown list; the default of 0
// lets a key step be written as {Step::down}.
struct Action {
    Step step;
    int row = 0; // for clicks
};

// Feeds each step the selection the step before returned, so the result is the state after the
// whole sequence. Without a start value it begins with nothing open, picked, anchored or focused.
ContactSelection run(const QList<QString>& shown, const QList<Action>& actions, ContactSelection s = {})
{
    for (const Action& a : actions) {
        // value() gives an empty string for a row outside the list instead of asserting, and the
        // reference keeps the returned temporary alive to the end of the round.
        const QString& id = shown.value(a.row);
        switch (a.step) {
        case Step::plain: s = clickContact(s, id, ContactClick::plain, shown); break;
        case Step::shift: s = clickContact(s, id, ContactClick::extend, shown); break;
        case Step::toggle: s = clickContact(s, id, ContactClick::toggle, shown); break;
        // The number is the direction, -1 up and 1 down; the flag says whether Shift extends the
        // selection or the neighbour is opened.
        case Step::up: s = arrowContact(s, -1, false, shown); break;
        case Step::down: s = arrowContact(s, 1, false, shown); break;
        case Step::shiftUp: s = arrowContact(s, -1, true, shown); break;
        case Step::shiftDown: s = arrowContact(s, 1, true, shown); break;
        case Step::all: s = selectAllContacts(s, shown); break;
        case Step::escape: s = clearContactSelection(s); break;
        }
    }
    return s;
}

TEST(ContactSelectionModel, ClicksAndKeysOverTheShownList)
{
    const QList<QString> shown = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8"};
    using S = std::optional<QString>;
    struct Case {
        const char* what;
        QList<Action> actions;
        ContactSelection expected;
    };
    // Shift-click adds to what is picked, while Shift with an arrow replaces it by the range from
    // the anchor to the focus. In the union case row 2 then Shift on 5 picks r2 to r5, the toggle
    // adds r0 and moves the anchor there, and Shift on 1 adds r0 to r1. In the removal case the
    // second toggle of row 3 unpicks it but leaves the anchor on it, so Shift on 5 brings in r3 to
    // r5 beside r1.
    const Case cases[] = {
        {"a plain click opens and clears a selection",
         {{Step::plain, 1}, {Step::shift, 3}, {Step::plain, 6}},
         {.open = S("r6"), .selected = {}, .anchor = S("r6"), .focused = S("r6")}},
        {"shift-click adds the range; a later shift-click adds a union from the same anchor",
         {{Step::plain, 2}, {Step::shift, 5}, {Step::toggle, 0}, {Step::shift, 1}},
         {.open = S("r2"), .selected = {"r0", "r1", "r2", "r3", "r4", "r5"}, .anchor = S("r0"), .focused = S("r1")}},
        {"click row 2, shift 5, shift 8: rows 2 to 8",
         {{Step::plain, 2}, {Step::shift, 5}, {Step::shift, 8}},
         {.open = S("r2"), .selected = {"r2", "r3", "r4", "r5", "r6", "r7", "r8"}, .anchor = S("r2"), .focused = S("r8")}},
        {"shift-click without anchor selects only that row and anchors it",
         {{Step::shift, 4}},
         {.open = std::nullopt, .selected = {"r4"}, .anchor = S("r4"), .focused = S("r4")}},
        {"toggle removes a picked row and moves the anchor; shift extends from it",
         {{Step::toggle, 1}, {Step::toggle, 3}, {Step::toggle, 3}, {Step::shift, 5}},
         {.open = std::nullopt, .selected = {"r1", "r3", "r4", "r5"}, .anchor = S("r3"), .focused = S("r5")}},
        {"down with nothing focused opens the first and selects nothing",
         {{Step::down}},
         {.open = S("r0"), .selected = {}, .anchor = S("r0"), .focused = S("r0")}},
        {"down at the last row does nothing",
         {{Step::plain, 8}, {Step::down}},
         {.open = S("r8"), .selected = {}, .anchor = S("r8"), .focused = S("r8")}},
        {"up and down open the neighbour",
         {{Step::plain, 4}, {Step::down}, {Step::down}, {Step::up}},
         {.open = S("r5"), .selected = {}, .anchor = S("r5"), .focused = S("r5")}},
        {"shift+down three times from an open contact, then shift+up shrinks",
         {{Step::plain, 2}, {Step::shiftDown}, {Step::shiftDown}, {Step::shiftDown}, {Step::shiftUp}},
         {.open = S("r2"), .selected = {"r2", "r3", "r4"}, .anchor = S("r2"), .focused = S("r4")}},
        {"shift+down replaces a clicked union by the anchor's range",
         {{Step::plain, 1}, {Step::toggle, 6}, {Step::shiftDown}},
         {.open = S("r1"), .selected = {"r6", "r7"}, .anchor = S("r6"), .focused = S("r7")}},
        {"shift+down with no anchor and no focus selects the first without opening it",
         {{Step::shiftDown}},
         {.open = std::nullopt, .selected = {"r0"}, .anchor = S("r0"), .focused = S("r0")}},
        {"select all clears the open contact",
         {{Step::plain, 3}, {Step::all}},
         {.open = std::nullopt, .selected = QSet<QString>(shown.begin(), shown.end()), .anchor = S("r0"), .focused = S("r0")}},
        {"escape clears the selection and keeps the open contact",
         {{Step::plain, 3}, {Step::shift, 5}, {Step::escape}},
         {.open = S("r3"), .selected = {}, .anchor = std::nullopt, .focused = std::nullopt}},
    };
    // Compares the whole selection, so a step that picks the right rows but leaves a wrong open
    // contact, anchor or focus fails too.
    for (const Case& c : cases) EXPECT_EQ(run(shown, c.actions), c.expected) << c.what;
}

TEST(ContactSelectionModel, EmptyListAndAMissingAnchorChangeNothing)
{
    // The anchor is an id that is in none of the lists passed below, and x is both open and
    // picked, so a change to either would show.
    const ContactSelection before{.open = QString("x"), .selected = {"x"}, .anchor = QString("gone"), .focused = QString("x")};
    EXPECT_EQ(arrowContact(before, 1, false, {}), before);
    EXPECT_EQ(selectAllContacts(before, {}), before);
    // The anchor left the shown list (the search changed): only the focus moves.
    const ContactSelection after = clickContact(before, "b", ContactClick::extend, {"a", "b", "c"});
    // Without a shown anchor there is no range to b, so the pick stays as it was; x remains picked
    // though it is not in the shown list either.
    EXPECT_EQ(after.selected, QSet<QString>{"x"});
    EXPECT_EQ(after.focused, "b");
}

TEST(ContactSelectionModel, BulkCopyTakesTheNamesStillListedInTheListsOrder)
{
    // The ids run z, a, b so that the list's order differs from the alphabetical one. The picks
    // are a set without an order, so the sequence of the copied names has to come from this list.
    const QList<Friendship> friends = {person("z", "张三"), person("a", "Alice", "Mom"), person("b", "Bob")};
    // "gone" left the friends list while picked: it yields no name and is not counted.
    const ContactSelection picked{.open = QString("a"), .selected = {"b", "gone", "z"}, .anchor = QString("b"), .focused = QString("z")};
    EXPECT_EQ(namesToCopy(picked, friends), (QStringList{QString::fromUtf8("张三"), "Bob"}));
    EXPECT_EQ(copyableNameCount(picked, friends), 2);
    EXPECT_EQ(namesToCopy({.selected = {"a"}}, friends), QStringList{"Mom"});
    EXPECT_TRUE(namesToCopy({.selected = {"gone"}}, friends).isEmpty());
    // Members left out of the initializer take their defaults, so this expects no picks and no
    // focus, while the open contact and the anchor stay.
    EXPECT_EQ(afterBulkCopy(picked), (ContactSelection{.open = QString("a"), .anchor = QString("b")}));
}

} // namespace
