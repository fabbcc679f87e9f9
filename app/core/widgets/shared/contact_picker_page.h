#pragma once
// A chooser of targets (conversations and contacts alike) that a caller opens in a sheet and
// awaits: it lists the entries, filters them by the search field, and closes with the chosen
// entries in entry order. Multi-pick checks several and confirms; single-pick closes on a click.
//
//   auto chosen = co_await ContactPickerPage::pick(this, scope, {.entries = e, .title = t});

#ifndef Q_MOC_RUN
#include "platform/state/state.h"
#include "platform/async/task.h"
#endif
#include "app/core/widgets/shared/friend_multi_picker.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <optional>

class AppButton;
class SelectedTargetsStrip;

struct ContactPickerInputs {
    QList<PickerEntry> entries;
    QString title;
    QString sectionHeader;
    QString searchHint;
    bool singlePick = false;
    QString initiallySelectedId; // single-pick only
};

class ContactPickerPage : public QWidget {
    Q_OBJECT
public:
    ContactPickerPage(ProviderContainer& scope, ContactPickerInputs inputs, QWidget* parent = nullptr);

    // Opens the page in a sheet over context's window; none when it closes without a result.
    static Task<std::optional<QList<PickerEntry>>> pick(QWidget* context, ProviderContainer& scope,
                                                        ContactPickerInputs inputs);

    void toggle(const QString& id);
    void confirm();
    QString confirmLabel() const;
    bool confirmEnabled() const;
    // The selected entries in the order they were chosen (the strip's chips).
    QList<PickerEntry> stripEntries() const;
    FriendMultiPickerBody* body() const { return body_; }
    AppButton* confirmButton() const { return confirm_; }
    // The entries the page closed with, set when it closes with a result.
    std::optional<QList<PickerEntry>> result() const { return result_; }
    // Called when the page closes with a result (the sheet closes itself).
    std::function<void(QList<PickerEntry>)> onChosen;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void finish(QList<PickerEntry> chosen);

    ProviderContainer& scope_;
    ContactPickerInputs inputs_;
    QSet<QString> selected_;
    QStringList order_;
    QHash<QString, qsizetype> entryAt_; // by id, into inputs_.entries
    FriendMultiPickerBody* body_ = nullptr;
    AppButton* confirm_ = nullptr;
    SelectedTargetsStrip* strip_ = nullptr;
    std::optional<QList<PickerEntry>> result_;
};
