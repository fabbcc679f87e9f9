#pragma once
// The rows, headings, bar and plug-in update card of the full-screen agent management page.

#include "app/features/agents_cloud/data/agent_plugin_update_dto.h"
#include "platform/time/clock.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AckSwap;
class QLabel;

struct AgentInfoRowOptions {
    QString label;
    QString value;
    // A copy glyph: a tap on it or a long press on the row copies the value; taps elsewhere do nothing.
    bool copyable = false;
    std::function<void()> onTap;
    int maxLines = 1;
    std::optional<QColor> valueColor;
};

class AgentInfoRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;
    explicit AgentInfoRow(AgentInfoRowOptions options, QWidget* parent = nullptr);
    QString valueText() const;
    bool showsChevron() const { return chevron_ != nullptr; }
    AckSwap* ackSwap() const { return swap_; }
    bool acknowledged() const;
    // The copy a tap on the glyph or a long press makes.
    void copy();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AgentInfoRowOptions options_;
    QLabel* value_ = nullptr;
    QWidget* chevron_ = nullptr;
    AckSwap* swap_ = nullptr;
    TimerHandle longPress_;
    bool longPressed_ = false;
};

class AgentSectionTitle : public QWidget {
    Q_OBJECT
public:
    explicit AgentSectionTitle(QString text, QWidget* parent = nullptr);
    QString text() const;

private:
    QLabel* label_;
};

class AgentPluginUpdateCard : public QWidget {
    Q_OBJECT
public:
    AgentPluginUpdateCard(AgentPluginUpdate update, std::function<void()> onUpdate, QWidget* parent = nullptr);
    QWidget* actionRow() const { return action_; }
    QString installedText() const;

private:
    QWidget* action_ = nullptr;
    QLabel* installed_ = nullptr;
};

// A centred title, a back button at the left and optional actions at the right.
class AgentMobileAppBar : public QWidget {
    Q_OBJECT
public:
    AgentMobileAppBar(QString title, std::function<void()> onBack, QWidget* trailing = nullptr, QWidget* parent = nullptr);
};
