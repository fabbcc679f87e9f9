/*
 * Builds the form for one screenshot action and writes the result to the directives notifier. The
 * chosen agent lives in agentId_, while the name and task stay in their own fields until they are
 * saved. Edits to either field and a new agent choice end in sync(), which sets the save button
 * from canSave(). The agent row is thrown away and rebuilt when the choice or the contact list
 * changes, so agentId_ rather than the row holds the selection.
 */
#include "app/features/desktop/screenshot/presentation/snap_directive_editor.h"

#include "app/core/services/screenshot/snap_directives_notifier.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/features/contacts/logic/friends_provider.h"
#include "app/features/desktop/screenshot/logic/snap_directives_resolved.h"
#include "app/l10n/app_localizations.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QValidator>
#include <QVBoxLayout>

namespace {

// Steps from one grapheme boundary to the next until the finder answers -1 at the end. Empty text
// gives 0, and "e" followed by a combining accent gives 1.
int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

// Refuses an edit that leaves more characters than the limit, counted as a user sees them: an
// emoji of several code points, or a letter with its accents, is one.
class CharacterLimit : public QValidator {
public:
    CharacterLimit(int limit, QObject* parent) : QValidator(parent), limit_(limit) {}
    // A line edit refuses an edit judged Invalid, so typing or pasting past the limit leaves the
    // old text in place. Empty input is Acceptable here; canSave() is what turns an empty name
    // down.
    State validate(QString& input, int&) const override { return graphemeCount(input) <= limit_ ? Acceptable : Invalid; }

private:
    int limit_;
};

} // namespace

SnapDirectiveEditor::SnapDirectiveEditor(ProviderContainer& scope, std::optional<SnapDirective> existing, QWidget* parent)
    : QWidget(parent), scope_(scope), existing_(std::move(existing))
{
    setObjectName(QStringLiteral("snap-directive-editor"));
    const AppLocalizations& l = appL10n();
    // Set before buildAgentRow() runs, because the row takes its starting value from here.
    agentId_ = existing_ ? existing_->agentId : QString();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    // The agent row gets a holder with a layout of its own, so buildAgentRow() can put in a new
    // row without touching the card around it.
    auto* agentHolder = new QWidget(this);
    agentSlot_ = new QVBoxLayout(agentHolder);
    agentSlot_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new PanelCard({agentHolder}));
    name_ = new PanelEditableRow(l.chatQuickCommandNameLabel(), existing_ ? existing_->name : QString(),
                                 l.screenshotDirectiveNameHint(), 1);
    name_->setObjectName(QStringLiteral("snap-directive-name"));
    auto* nameField = qobject_cast<QLineEdit*>(name_->field());
    nameField->setValidator(new CharacterLimit(kNameMaxLength, nameField));
    task_ = new PanelEditableRow(l.screenshotDirectiveCaptionLabel(), existing_ ? existing_->caption : QString(),
                                 l.screenshotDirectiveCaptionHint(), 4);
    task_->setObjectName(QStringLiteral("snap-directive-task"));
    column->addWidget(new PanelCard({name_, new PanelRowDivider(), task_}));
    column->addStretch(1);
    save_ = AppButton::primary(l.commonSave(), [this] { save(); }, {.fullWidth = true});
    save_->setObjectName(QStringLiteral("snap-directive-save"));
    column->addWidget(save_);
    // Connected only after save_ exists, since sync() uses the button without a null check.
    connect(qobject_cast<QLineEdit*>(name_->field()), &QLineEdit::textChanged, this, [this] { sync(); });
    connect(qobject_cast<QPlainTextEdit*>(task_->field()), &QPlainTextEdit::textChanged, this, [this] { sync(); });
    buildAgentRow();
    // The contacts may still be loading (or loading again) when the form opens: the agent
    // choices follow the list.
    friendsSub_ = scope_.listen(friendsProvider, [this](const AsyncValue<FriendList>&) {
        // Compares ids and names with those the row was built from, so a notification that alters
        // neither leaves the row, and a popup open on it, alone.
        if (agentChoices() != shownChoices_) buildAgentRow();
    });
    sync();
}

QString SnapDirectiveEditor::titleFor(const std::optional<SnapDirective>& existing)
{
    return existing ? appL10n().screenshotDirectiveEditTitle() : appL10n().screenshotDirectiveAdd();
}

QWidget* SnapDirectiveEditor::nameField() const { return name_->field(); }
QWidget* SnapDirectiveEditor::taskField() const { return task_->field(); }

QList<std::pair<QString, QString>> SnapDirectiveEditor::agentChoices() const
{
    QList<std::pair<QString, QString>> choices;
    for (const Friendship& agent : snapAgentContacts(scope_)) choices.push_back({agent.id, agent.displayName()});
    return choices;
}

void SnapDirectiveEditor::buildAgentRow()
{
    // Deleted later rather than at once: chooseAgent() is called from this row's own onChanged
    // callback, which is still running at this point.
    if (agentRow_) agentRow_->deleteLater();
    const AppLocalizations& l = appL10n();
    // The first option has an empty id and stands for no choice. Picking it empties agentId_,
    // which turns saving off.
    QList<PanelPopupOption> options{{QString(), l.screenshotDirectiveAgentHint()}};
    // Kept for the contacts listener, which rebuilds only when a fresh list differs from this one.
    shownChoices_ = agentChoices();
    for (const auto& [id, name] : shownChoices_) options.push_back({id, name});
    agentRow_ = new PanelPopupRow({.label = l.screenshotDirectiveAgentLabel(),
                                   .options = options,
                                   .value = agentId_,
                                   .muted = agentId_.isEmpty(),
                                   .onChanged = [this](const QString& id) { chooseAgent(id); }});
    agentRow_->setObjectName(QStringLiteral("snap-directive-agent"));
    agentSlot_->addWidget(agentRow_);
}

void SnapDirectiveEditor::chooseAgent(const QString& agentId)
{
    agentId_ = agentId;
    // The row shows its value as built: a new choice rebuilds it.
    buildAgentRow();
    sync();
}

bool SnapDirectiveEditor::canSave() const
{
    // Trimmed for the test, so a name or task of nothing but spaces counts as empty.
    return !agentId_.isEmpty() && !name_->text().trimmed().isEmpty() && !task_->text().trimmed().isEmpty();
}

void SnapDirectiveEditor::sync()
{
    save_->setEnabled(canSave());
}

void SnapDirectiveEditor::save()
{
    // save() is public and can be called without the button, so the button's disabled state alone
    // would not keep an incomplete form out.
    if (!canSave()) return;
    std::shared_ptr<SnapDirectivesNotifier> directives = scope_.read(snapDirectivesProvider.notifier);
    // An existing action is updated under its own id; without one, the same three values make a
    // new action.
    if (existing_) directives->update(existing_->id, name_->text(), agentId_, task_->text());
    else directives->add(name_->text(), agentId_, task_->text());
    popModalResult(this, QVariant(true));
}
