#pragma once
// The chat colours: a live preview, the preset strip (chips in the preset table's order, then
// Custom) and, for a custom scheme, an editor of each role's swatch. Follows the scheme and
// the theme's brightness; only taps change the stored scheme.
//
//   pushDetail(new ChatColorSchemeSettingsDesktop(scope));

#ifndef Q_MOC_RUN
#include "app/core/shell/chat_scheme_theme.h"
#include "platform/state/state.h"
#endif

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class ChatSurfacePreview;
class SettingsPageBody;
class AppLocalizations;

// The custom scheme's seeds when none exist yet (choosing Custom from the default scheme).
ChatSchemeSeeds chatSchemeCustomStartSeeds();
// The label of a preset id; any other id (in practice "custom") gives the custom label.
QString chatSchemePresetLabel(const AppLocalizations& l10n, const QString& id);
// Whether a role's swatch is the one the seeds stand for.
bool chatSchemeSwatchSelected(const ChatSchemeSeeds& seeds, ChatSchemeRole role, const ChatSchemeSwatch& swatch);

// One chip of the preset strip: a 52 × 40 tile (the swatch, or the tune mark for Custom) above its label.
class ChatSchemeChip : public QWidget {
    Q_OBJECT
public:
    struct Tile {
        QColor canvas;
        QColor incoming;
        QColor outgoing;
    };
    static constexpr int kTileWidth = 52;
    static constexpr int kTileHeight = 40;

    ChatSchemeChip(QString id, QString label, std::optional<Tile> tile, bool selected, std::function<void()> onTap,
                   QWidget* parent = nullptr);
    const QString& id() const { return id_; }
    bool selected() const { return selected_; }
    const std::optional<Tile>& tile() const { return tile_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString id_;
    QString label_;
    std::optional<Tile> tile_;
    bool selected_;
    std::function<void()> onTap_;
};

// One swatch of the role editor: a 24-wide circle in the colour the swatch would give.
class ChatSchemeSwatchDot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kDiameter = 24;
    ChatSchemeSwatchDot(QColor color, bool selected, QString roleLabel, std::function<void()> onTap, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    bool selected() const { return selected_; }
    QSize sizeHint() const override { return {kDiameter, kDiameter}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QColor color_;
    bool selected_;
    std::function<void()> onTap_;
};

class ChatColorSchemeSettingsDesktop : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPreviewHeight = 240;
    static constexpr int kPreviewRadius = 16;
    static constexpr int kChipGap = 12;
    static constexpr int kDotGap = 8;

    // onBack pops the page; without one, the back chevron closes the nearest page stack's top.
    explicit ChatColorSchemeSettingsDesktop(ProviderContainer& scope, std::function<void()> onBack = {}, QWidget* parent = nullptr);
    QList<ChatSchemeChip*> chips() const;
    QList<ChatSchemeSwatchDot*> dots(ChatSchemeRole role) const;
    ChatSurfacePreview* preview() const { return preview_; }
    QWidget* previewFrame() const { return previewFrame_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* build();
    void updatePreviewMask();
    QWidget* presetStrip(bool dark);
    QWidget* roleEditor(const ChatSchemeSeeds& seeds, bool dark);

    ProviderContainer& scope_;
    std::function<void()> onBack_;
    QWidget* previewFrame_;
    ChatSurfacePreview* preview_;
    SettingsPageBody* body_;
    std::vector<ProviderSubscription> subs_;
};
