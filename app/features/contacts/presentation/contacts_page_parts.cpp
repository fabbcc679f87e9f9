/*
 * Builds the widgets the contacts pages are put together from: hint labels, a scrolling list of
 * rows, a person's header and the leading part of a person's row. Header and row share nameLine
 * and useSecondaryText, so name, agent badge and small text look alike in both. These widgets take
 * their facts once and offer no way to change them. A page whose facts change builds a new widget
 * and swaps it in through replaceInSlot.
 */
#include "app/features/contacts/presentation/contacts_page_parts.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/agent_badge.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/one_line_label.h"
#include "app/core/widgets/shared/unified_avatar.h"
#include "app/l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kHeaderAvatar = 88;
// Tied to the divider indent below: 16 of left margin in FriendRequestTile, 48 of avatar and 12 of
// spacing in personRowLead make 76. Change one of them and the dividers no longer start under the
// name.
constexpr int kRowAvatar = 48;
// Under the name, past the avatar.
constexpr int kRowDividerIndent = 76;

// The colour is looked up from context, which may be another widget than w, and written into w's
// own palette. It is resolved once, at the call. Starting from a copy of w's palette leaves the
// other roles as they were.
void useSecondaryText(QWidget* w, const QWidget* context)
{
    w->setFont(AppTextStyles::bodySmall().font());
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, KitRoles::textSecondary(AppPaletteContext::palette(context)));
    w->setPalette(p);
}

QWidget* nameLine(const QString& name, bool agent, bool centred, QWidget* parent)
{
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* label = new OneLineLabel(name, line);
    label->setObjectName(QStringLiteral("person-name"));
    label->setFont(AppTextStyles::bodyLarge().font());
    // The label takes the room the badge leaves, so a long name ends in an ellipsis.
    if (centred) label->setAlignment(Qt::AlignCenter);
    // Stretch 1 against the badge's 0: the label takes the spare width and the badge keeps its
    // own.
    row->addWidget(label, 1);
    if (agent) row->addWidget(new AgentBadge(appL10n().agentKindGeneric(), line));
    return line;
}

} // namespace

// current is the caller's own pointer, passed by reference, so it names the new widget on return.
// A null current is allowed and makes this a plain insert, as on a first render. next is appended
// at the end of slot, so it takes the old place as long as nothing follows current there; the
// callers here keep a slot with a single widget.
void replaceInSlot(QBoxLayout* slot, QWidget*& current, QWidget* next, int stretch)
{
    if (current) {
        slot->removeWidget(current);
        // Leaving the layout does not hide a widget, so without this the old one would stay
        // painted at its last place until it is deleted. The deletion is deferred because the swap
        // may run while a handler of the old widget is still on the stack.
        current->hide();
        current->deleteLater();
    }
    current = next;
    slot->addWidget(next, stretch);
}

// Rows may come without a parent: adding them to the column hands them to the inner widget, which
// the scroll area then owns. Dividers go before each row but the first, so three rows get two
// dividers and an empty list gets none.
QWidget* contactsRowList(const QList<QWidget*>& rows, const QString& objectName, QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the inner widget follow the viewport's size. Otherwise the rows would not widen with
    // the page and the closing stretch would have no room to fill.
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(0);
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0) column->addWidget(new PanelRowDivider(kRowDividerIndent, list));
        column->addWidget(rows[i]);
    }
    // Takes the spare height when the rows are shorter than the viewport, so they stay together at
    // the top.
    column->addStretch();
    scroll->setWidget(list);
    return scroll;
}

QLabel* contactsHint(const QString& text, QWidget* parent)
{
    auto* label = contactsSecondaryText(text, parent);
    label->setObjectName(QStringLiteral("contacts-hint"));
    // Not wrapped: a wrapped label would make the whole sheet as short as its text.
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* contactsSecondaryText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Without a parent the label itself serves as the context for the colour.
    useSecondaryText(label, parent ? parent : label);
    return label;
}

PersonHeader::PersonHeader(ProviderContainer& scope, const PersonHeaderFacts& facts, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("person-header"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 8);
    column->setSpacing(8);
    auto* avatar = new UnifiedAvatar(scope,
                                     {.name = facts.name.isEmpty() ? QStringLiteral("?") : facts.name,
                                      .agent = facts.agent,
                                      .size = kHeaderAvatar,
                                      .avatarUrl = facts.avatarUrl,
                                      .minimalAllowed = false,
                                      .toneKey = facts.toneKey},
                                     this);
    // The alignment keeps the avatar at its own width in the middle instead of giving it the whole
    // column.
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    column->addWidget(nameLine(facts.name.isEmpty() ? appL10n().profileUnnamed() : facts.name, facts.agent, true, this));
    if (!facts.bio.isEmpty()) {
        QLabel* bio = contactsSecondaryText(facts.bio, this);
        bio->setObjectName(QStringLiteral("person-bio"));
        bio->setAlignment(Qt::AlignCenter);
        bio->setWordWrap(true);
        column->addWidget(bio);
    }
}

QWidget* personRowLead(ProviderContainer& scope, const PersonHeaderFacts& facts, const QString& secondLine, QWidget* parent)
{
    auto* lead = new QWidget(parent);
    auto* row = new QHBoxLayout(lead);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new UnifiedAvatar(scope,
                                     {.name = facts.name.isEmpty() ? QStringLiteral("?") : facts.name,
                                      .agent = facts.agent,
                                      .size = kRowAvatar,
                                      .avatarUrl = facts.avatarUrl,
                                      .minimalAllowed = false,
                                      .toneKey = facts.toneKey},
                                     lead));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Together with the stretch at the end this centres the text block against the avatar, whether
    // it has one line or two.
    texts->addStretch();
    texts->addWidget(nameLine(facts.name, facts.agent, false, lead));
    if (!secondLine.isEmpty()) {
        // A single line, unlike the wrapped bio of PersonHeader, so a long text does not make the
        // row taller.
        auto* second = new OneLineLabel(secondLine, lead);
        second->setObjectName(QStringLiteral("person-second-line"));
        useSecondaryText(second, lead);
        texts->addWidget(second);
    }
    texts->addStretch();
    row->addLayout(texts, 1);
    return lead;
}
