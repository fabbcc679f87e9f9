/*
 * Lets the user choose entries from a searchable list and hands the choice to whoever awaits pick.
 * A tap in the list or on a strip chip goes to toggle: in single-pick it finishes at once, in
 * multi-pick it changes the selection, and refresh passes that on to the list, the button and the
 * strip. The selection is held twice, as a set for lookup and as a list for the order of choosing,
 * and toggle must change both together. Both modes end in finish.
 */
#include "app/core/widgets/shared/contact_picker_page.h"

#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/selected_targets_strip.h"
#include "app/l10n/app_localizations.h"

#include <QTimer>
#include <QVBoxLayout>

ContactPickerPage::ContactPickerPage(ProviderContainer& scope, ContactPickerInputs inputs, QWidget* parent)
    : QWidget(parent), scope_(scope), inputs_(std::move(inputs))
{
    setObjectName(QStringLiteral("contact-picker"));
    const AppLocalizations& l10n = appL10n();
    // Only the set gets the preselected id; order_ feeds the strip, which single-pick does not
    // have.
    if (inputs_.singlePick && !inputs_.initiallySelectedId.isEmpty()) selected_.insert(inputs_.initiallySelectedId);
    // A tap among thousands of entries finds its entry without a pass over them all.
    entryAt_.reserve(inputs_.entries.size());
    // Runs backwards because insert overwrites: with ids a, b, a the last write for a is index 0,
    // so the first of any duplicates wins.
    for (qsizetype i = inputs_.entries.size() - 1; i >= 0; --i) entryAt_.insert(inputs_.entries.at(i).id, i);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QString header = inputs_.sectionHeader;
    if (header.isEmpty() && !inputs_.singlePick) header = l10n.contactsSectionHeader();
    body_ = new FriendMultiPickerBody(scope_, {.entries = inputs_.entries,
                                               .selectedIds = selected_,
                                               .onTap = [this](const QString& id) { toggle(id); },
                                               .sectionHeader = header,
                                               .searchHint = inputs_.searchHint,
                                               .singlePick = inputs_.singlePick},
                                      this);
    column->addWidget(body_, 1);
    // In single-pick the strip and the button stay null, which refresh relies on.
    if (!inputs_.singlePick) {
        strip_ = new SelectedTargetsStrip(scope_, {}, [this](const QString& id) { toggle(id); }, this);
        strip_->setObjectName(QStringLiteral("contact-picker-strip"));
        confirm_ = AppButton::primary(l10n.commonOk(), nullptr, {.size = AppButtonSize::medium, .fullWidth = false});
        confirm_->setObjectName(QStringLiteral("contact-picker-confirm"));
        column->addWidget(new DesktopModalFooter(confirm_, {strip_}, this));
    }
    refresh();
}

Task<std::optional<QList<PickerEntry>>> ContactPickerPage::pick(QWidget* context, ProviderContainer& scope,
                                                                ContactPickerInputs inputs)
{
    // Copied before inputs is moved into the page.
    const QString title = inputs.title;
    auto* page = new ContactPickerPage(scope, std::move(inputs));
    // Held jointly by the callback and this coroutine, so the result can be read after the sheet
    // has closed without touching the page. It stays empty when the sheet closes without a choice.
    auto shared = std::make_shared<std::optional<QList<PickerEntry>>>();
    page->onChosen = [shared](QList<PickerEntry> chosen) { *shared = std::move(chosen); };
    auto task = DesktopModalSheet::show(context, page, title, {.size = DesktopModalSize::compact});
    co_await std::move(task);
    co_return *shared;
}

void ContactPickerPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs on the next turn of the event loop, and is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (auto* controller = DesktopModalScope::controllerOf(this)) controller->setTitle(inputs_.title);
    });
}

void ContactPickerPage::toggle(const QString& id)
{
    if (inputs_.singlePick) {
        QList<PickerEntry> chosen;
        // Collects each entry with this id, so duplicates all go out; an unknown id closes the
        // page with an empty list.
        for (const PickerEntry& e : inputs_.entries)
            if (e.id == id) chosen << e;
        finish(std::move(chosen));
        return;
    }
    // remove reports whether the id was there, so one call both tests and deselects.
    if (selected_.remove(id)) order_.removeAll(id);
    else {
        selected_.insert(id);
        order_ << id;
    }
    refresh();
}

void ContactPickerPage::confirm()
{
    if (!confirmEnabled()) return;
    QList<PickerEntry> chosen;
    // Walks the entries rather than order_, so the result is in entry order: of A, B, C, choosing
    // C and then A returns A, C, while the strip shows C, A.
    for (const PickerEntry& e : inputs_.entries)
        if (selected_.contains(e.id)) chosen << e;
    finish(std::move(chosen));
}

QString ContactPickerPage::confirmLabel() const
{
    const QString ok = appL10n().commonOk();
    if (selected_.isEmpty()) return ok;
    return ok + QStringLiteral(" (") + QString::number(selected_.size()) + QLatin1Char(')');
}

bool ContactPickerPage::confirmEnabled() const
{
    return !selected_.isEmpty();
}

QList<PickerEntry> ContactPickerPage::stripEntries() const
{
    QList<PickerEntry> out;
    out.reserve(order_.size());
    for (const QString& id : order_)
        if (const auto it = entryAt_.constFind(id); it != entryAt_.constEnd()) out << inputs_.entries.at(*it);
    return out;
}

void ContactPickerPage::refresh()
{
    body_->setSelectedIds(selected_);
    if (!confirm_) return;
    confirm_->setText(confirmLabel());
    // An empty handler while nothing is selected; confirm checks again for direct callers.
    confirm_->setOnTap(confirmEnabled() ? AppButton::OnTap([this] { confirm(); }) : AppButton::OnTap());
    strip_->setSelected(stripEntries());
}

void ContactPickerPage::finish(QList<PickerEntry> chosen)
{
    // The result and the callback come before closeWith, because closing lets pick resume and read
    // what the callback stored. Outside a sheet the callback still runs and nothing closes.
    result_ = chosen;
    if (onChosen) onChosen(chosen);
    if (auto* sheet = DesktopModalSheet::of(this)) sheet->closeWith(QVariant(true));
}
