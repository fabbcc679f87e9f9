#pragma once
// The band of chosen targets above a contact picker: one avatar chip per selected entry, in
// selection order, each removing its entry when tapped. 44 tall even when nothing is chosen.
//
//   auto* strip = new SelectedTargetsStrip(scope, chosen, [this](const QString& id) { unpick(id); });

#include "app/core/widgets/shared/friend_multi_picker.h"

#include <QWidget>

#include <functional>

class QHBoxLayout;

class SelectedTargetsStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;
    SelectedTargetsStrip(ProviderContainer& scope, QList<PickerEntry> selected,
                         std::function<void(const QString& id)> onRemove, QWidget* parent = nullptr);
    void setSelected(QList<PickerEntry> selected);
    // The chips in order (their accessible names read "Remove <title>").
    QList<QWidget*> chips() const { return chips_; }

private:
    void rebuild();

    ProviderContainer& scope_;
    QList<PickerEntry> selected_;
    std::function<void(const QString&)> onRemove_;
    QHBoxLayout* row_ = nullptr;
    QList<QWidget*> chips_;
};
