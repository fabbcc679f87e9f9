#pragma once
// Turns a settings description (JSON text) into a form of titled sections: read-only values,
// switches, choices, sliders, text fields and action buttons. Each change shows at once and is
// reported to the owner; when the owner's future fails the row returns to its earlier value
// (unless a later change replaced it) and an error snack says why. Once the owner has stored
// a change and a description carries that value, the row follows the description again.
//
//   auto* form = new ManageConfigRenderer(json, [=](QString id, Json v) { return api->setConfig(agentId, id, v); });

#include "platform/async/task.h"
#include "platform/json/json.h"
#include "platform/time/clock.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QVBoxLayout;

class ManageConfigRenderer : public QWidget {
    Q_OBJECT
public:
    using OnChanged = std::function<Task<void>(QString id, Json value)>;
    ManageConfigRenderer(QString configText, OnChanged onChanged, QWidget* parent = nullptr);
    ~ManageConfigRenderer() override;

    // Rebuilds when the text differs; the values the user chose are kept until stored and carried.
    void setConfig(const QString& configText);
    // The user's values by item id.
    const QHash<QString, Json>& localValues() const { return local_; }
    int sectionCount() const { return sectionCount_; }

    // Divisions of a slider: round((max - min) / step), halves away from zero; 0 when the
    // slider is continuous (fewer than one division, or a step or bounds it cannot divide by).
    static int sliderDivisions(double min, double max, double step);

    // Reports a change as the row's control does (tests and rows).
    void report(const QString& id, Json value);

private:
    void rebuild();
    QWidget* buildRow(const Json& item);
    QWidget* textRow(const QString& label, const QString& value);
    Json valueOf(const QString& id, const Json& item, const Json& fallback) const;
    void dropIfCarried(const QString& id);

    QString text_;
    OnChanged onChanged_;
    QHash<QString, Json> local_;
    QHash<QString, quint64> generation_;
    // Ids whose latest change the owner stored.
    QSet<QString> settled_;
    // The value each item's description carries.
    QHash<QString, Json> base_;
    // Clears an action's spinner a second after its press.
    std::map<QString, TimerHandle> busyTimers_;
    // Shows a value again in the row of an id (after a failed change).
    QHash<QString, std::function<void(const Json&)>> show_;
    QVBoxLayout* column_;
    int sectionCount_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
