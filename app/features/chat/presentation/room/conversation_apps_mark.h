#pragma once
// The glyph of the header button that opens the conversation's launcher: four outlined
// squares in a 20-px box on a 32-px rounded plate, the top-right one a sparkle when the
// conversation has mini apps; the plate is tinted while the launcher is open or hovered.

#include <QToolButton>

class ConversationAppsMark : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kPlate = 32;
    static constexpr int kBox = 20;

    explicit ConversationAppsMark(QWidget* parent = nullptr);
    void setHasApps(bool hasApps);
    void setActive(bool active);
    bool hasApps() const { return hasApps_; }
    bool active() const { return active_; }
    QSize sizeHint() const override { return {kPlate, kPlate}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool hasApps_ = false;
    bool active_ = false;
};
