#pragma once
// The form of one screenshot action: the agent contact it goes to, its toolbar name (at most
// 12 characters) and its task. Save adds or updates the action and closes the form with true.
//
//   const bool saved = (co_await pushModalSubPage(this, new SnapDirectiveEditor(scope, existing), title)).toBool();

#include "app/core/services/screenshot/snap_directive.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/state/state.h"
#endif

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>
#include <utility>

class AppButton;
class PanelEditableRow;
class PanelPopupRow;
class QVBoxLayout;

class SnapDirectiveEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNameMaxLength = 12;

    SnapDirectiveEditor(ProviderContainer& scope, std::optional<SnapDirective> existing, QWidget* parent = nullptr);

    static QString titleFor(const std::optional<SnapDirective>& existing);

    const QString& agentId() const { return agentId_; }
    void chooseAgent(const QString& agentId);
    PanelPopupRow* agentRow() const { return agentRow_; }
    QWidget* nameField() const;
    QWidget* taskField() const;
    AppButton* saveButton() const { return save_; }
    bool canSave() const;
    void save();

private:
    // The agent contacts as (id, name), in the order shown.
    QList<std::pair<QString, QString>> agentChoices() const;
    void buildAgentRow();
    void sync();

    ProviderContainer& scope_;
    std::optional<SnapDirective> existing_;
    QString agentId_;
    QVBoxLayout* agentSlot_ = nullptr;
    PanelPopupRow* agentRow_ = nullptr;
    PanelEditableRow* name_ = nullptr;
    PanelEditableRow* task_ = nullptr;
    AppButton* save_ = nullptr;
    QList<std::pair<QString, QString>> shownChoices_;
    ProviderSubscription friendsSub_;
};
