#pragma once
// A service's mark: its brand artwork (svg tinted, raster contained) or a terminal glyph, with
// a letter badge over the corner for the hosts that carry one.

#include "app/core/services/local_agent/local_agent_host.h"

#include <QColor>
#include <QWidget>

#include <optional>

class ServiceBrandMark : public QWidget {
    Q_OBJECT
public:
    ServiceBrandMark(const LocalAgentHost& host, int size, std::optional<QColor> color = std::nullopt,
                     QWidget* parent = nullptr);
    // A badge overhangs the mark's box to the right and below; the widget holds the overhang.
    QSize sizeHint() const override { return {size_ + overhang(), size_ + overhang()}; }
    int overhang() const;
    bool badged() const { return badge_.has_value(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Badge {
        QRgb color;
        QString letter;
    };
    int size_;
    std::optional<QColor> color_;
    std::optional<QString> asset_;
    std::optional<Badge> badge_;
};
