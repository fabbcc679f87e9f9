/*
 * Draws the page on which the chat colours are previewed and picked. A tap on a chip or dot writes
 * to chatColorSchemeProvider's notifier and changes nothing in the widget itself. The page's
 * listener answers a new scheme by restyling the preview and rebuilding the body, where build()
 * reads the scheme again. Chips and dots therefore take their colours, selection and tap action
 * once, at construction. The preview stands outside the rebuilt body and stays the same widget
 * throughout.
 */
#include "app/features/settings_pages/presentation/chat_color_scheme_settings_desktop.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/frosted_app_bar.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/chat_surface_preview.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/features/settings_pages/presentation/settings_page_body.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Both constants enter sizeHint() and paintEvent() alike, so the label's box ends at the chip's
// bottom edge: 40 + 6 + 18 = 64.
constexpr int kChipLabelGap = 6;
constexpr int kChipLabelHeight = 18;

// Tile's three fields share one type, so a swapped order here would still compile and paint the
// wrong parts.
ChatSchemeChip::Tile tileOf(const ChatSchemeRoles& roles)
{
    return {roles.canvas, roles.incoming, roles.outgoing};
}

} // namespace

ChatSchemeSeeds chatSchemeCustomStartSeeds()
{
    // An incoming chroma of 0 makes the neutral swatch of that row the selected one, whatever its
    // hue; see chatSchemeSwatchSelected().
    return {.step = 0, .canvasHue = 70, .canvasChroma = 3, .incomingHue = 70, .incomingChroma = 0, .outgoingHue = 70, .outgoingChroma = 20};
}

// The ids are matched literally: a preset added to the table without a line here would be shown
// under the custom label.
QString chatSchemePresetLabel(const AppLocalizations& l, const QString& id)
{
    if (id == QLatin1String("default")) return l.chatColorSchemePresetWarmBeige();
    if (id == QLatin1String("oat")) return l.chatColorSchemePresetOat();
    if (id == QLatin1String("terracotta")) return l.chatColorSchemePresetTerracotta();
    if (id == QLatin1String("bamboo")) return l.chatColorSchemePresetBamboo();
    if (id == QLatin1String("azure")) return l.chatColorSchemePresetAzure();
    if (id == QLatin1String("lotus")) return l.chatColorSchemePresetLotus();
    if (id == QLatin1String("ink")) return l.chatColorSchemePresetInk();
    return l.chatColorSchemeCustom();
}

// Picks the hue and chroma the seeds hold for the role, then compares them with the swatch. Canvas
// values are the starting ones, so the canvas branch has only the step left to check.
bool chatSchemeSwatchSelected(const ChatSchemeSeeds& seeds, ChatSchemeRole role, const ChatSchemeSwatch& swatch)
{
    double hue = seeds.canvasHue;
    double chroma = seeds.canvasChroma;
    if (role == ChatSchemeRole::canvas) {
        // A swatch without a step stands for the seeds' own step and passes. With seeds at step 0,
        // a swatch of step 1 is turned down here even if its hue and chroma agree. The bubble
        // roles do not look at the step.
        if (swatch.step.value_or(seeds.step) != seeds.step) return false;
    } else if (role == ChatSchemeRole::incoming) {
        hue = seeds.incomingHue;
        chroma = seeds.incomingChroma;
    } else {
        hue = seeds.outgoingHue;
        chroma = seeds.outgoingChroma;
    }
    // Without chroma the hue makes no visible difference, so it is left out: a role with hue 70
    // and chroma 0 matches a swatch with hue 200 and chroma 0.
    if (swatch.chroma == 0) return chroma == 0;
    // Compared exactly, without a tolerance: seeds that lie between the swatches leave the row
    // with no dot selected.
    return hue == swatch.hue && chroma == swatch.chroma;
}

ChatSchemeChip::ChatSchemeChip(QString id, QString label, std::optional<Tile> tile, bool selected, std::function<void()> onTap,
                               QWidget* parent)
    : QWidget(parent), id_(std::move(id)), label_(std::move(label)), tile_(tile), selected_(selected), onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("scheme-chip-") + id_);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label_);
    // Measures label_, which the initialiser list has already set. The label never changes
    // afterwards, so neither does the size.
    setFixedSize(sizeHint());
}

QSize ChatSchemeChip::sizeHint() const
{
    // A long label widens the chip beyond its tile: a label 70 wide gives 70 × 64, one 30 wide
    // gives 52 × 64.
    const QFontMetrics fm(AppTextStyles::labelSmall().font());
    return {std::max(kTileWidth, fm.horizontalAdvance(label_)), kTileHeight + kChipLabelGap + kChipLabelHeight};
}

void ChatSchemeChip::paintEvent(QPaintEvent*)
{
    const AppPalette& p = AppPaletteContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the tile and insets it by 1, because a 2-wide outline reaches 1 beyond the rectangle
    // it follows. In a chip 70 wide the rectangle runs from 10 to 60 and the selected outline from
    // 9 to 61, the full 52.
    const QRectF tileRect((width() - kTileWidth) / 2.0 + 1, 1, kTileWidth - 2, kTileHeight - 2);
    if (tile_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(tile_->canvas);
        painter.drawRoundedRect(tileRect, 10, 10);
        painter.setBrush(tile_->incoming);
        // The two bars stand for the bubbles: incoming 6 in from the top left, outgoing 6 in from
        // the bottom right (28 - 22 across, 16 - 10 down).
        painter.drawRoundedRect(QRectF(tileRect.left() + 6, tileRect.top() + 6, 22, 10), 5, 5);
        painter.setBrush(tile_->outgoing);
        painter.drawRoundedRect(QRectF(tileRect.right() - 28, tileRect.bottom() - 16, 22, 10), 5, 5);
    } else {
        // Besides Custom, a preset whose colours could not be worked out also arrives here without
        // a tile.
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.surfaceMuted());
        painter.drawRoundedRect(tileRect, 10, 10);
        // The tune mark: three sliders.
        painter.setPen(QPen(p.textSecondary(), 1.5, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = tileRect.center();
        // The lines lie 6 apart, and each knob moves with its line: 5 left of the centre on the
        // top one, centred on the middle one, 5 right on the bottom one.
        for (int i = -1; i <= 1; ++i) {
            const double y = c.y() + i * 6;
            painter.drawLine(QPointF(c.x() - 9, y), QPointF(c.x() + 9, y));
            painter.setBrush(p.textSecondary());
            painter.drawEllipse(QPointF(c.x() + i * 5, y), 2.2, 2.2);
        }
    }
    // Clears the brush left by either branch; otherwise the outline's rectangle would be filled
    // and cover the tile.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(selected_ ? p.accent() : p.border(), selected_ ? 2.0 : 1.0));
    painter.drawRoundedRect(tileRect, 10, 10);
    QFont font = AppTextStyles::labelSmall().font();
    if (selected_) font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(selected_ ? p.textPrimary() : p.textSecondary());
    painter.drawText(QRect(0, kTileHeight + kChipLabelGap, width(), kChipLabelHeight), Qt::AlignHCenter | Qt::AlignTop, label_);
}

void ChatSchemeChip::mouseReleaseEvent(QMouseEvent* event)
{
    // Counts as a tap only if the button is let go over the chip, so dragging off it cancels. The
    // call comes last because it can lead, through the provider's listener, to a rebuild of the
    // body that holds this chip.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

ChatSchemeSwatchDot::ChatSchemeSwatchDot(QColor color, bool selected, QString roleLabel, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), color_(color), selected_(selected), onTap_(std::move(onTap))
{
    setAccessibleName(roleLabel);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(kDiameter, kDiameter);
}

void ChatSchemeSwatchDot::paintEvent(QPaintEvent*)
{
    const AppPalette& p = AppPaletteContext::palette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(selected_ ? p.accent() : p.border(), selected_ ? 2.0 : 1.0));
    painter.setBrush(color_);
    // The inset of 1 leaves a circle 22 wide, so the 2-wide outline of a selected dot just touches
    // the widget's edge and is not cut off.
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void ChatSchemeSwatchDot::mouseReleaseEvent(QMouseEvent* event)
{
    // The same rule as for the chips: left button, released inside, and nothing done after the
    // call.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
}

ChatColorSchemeSettingsDesktop::ChatColorSchemeSettingsDesktop(ProviderContainer& scope, std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), scope_(scope), onBack_(std::move(onBack))
{
    setObjectName(QStringLiteral("chat-color-scheme-settings"));
    const AppLocalizations& l = appL10n();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(8, 8, 16, 0);
    auto* back = new AppBackButton(kitIcon(KitIcon::back), onBack_, l.modalBackTooltip());
    back->setObjectName(QStringLiteral("chat-colors-back"));
    back->setAccessibleName(l.modalBackTooltip());
    headerRow->addWidget(back);
    auto* title = new PanelHeader(l.settingsChatColorScheme());
    headerRow->addWidget(title, 1);
    column->addWidget(header);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The content is fitted to the viewport's width, so the chips and dots wrap in a narrow window
    // and there is nothing to scroll sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* inner = new QWidget(scroll);
    auto* innerColumn = new QVBoxLayout(inner);
    innerColumn->setContentsMargins(16, 16, 16, 16);
    innerColumn->setSpacing(12);
    previewFrame_ = new QWidget(inner);
    previewFrame_->setObjectName(QStringLiteral("chat-colors-preview-frame"));
    // The height is fixed, which leaves the width as the one thing updatePreviewMask() has to
    // follow.
    previewFrame_->setFixedHeight(kPreviewHeight);
    auto* frameColumn = new QVBoxLayout(previewFrame_);
    frameColumn->setContentsMargins(0, 0, 0, 0);
    preview_ = new ChatSurfacePreview(previewFrame_, l.chatColorSchemeSampleIncoming(), l.chatColorSchemeSampleOutgoing());
    preview_->setMinimumHeight(kPreviewHeight);
    frameColumn->addWidget(preview_);
    innerColumn->addWidget(previewFrame_);
    // Placed below the preview in the same scrolling column; whatever depends on the scheme and is
    // not the preview belongs in build().
    body_ = new SettingsPageBody([this] { return build(); }, inner);
    innerColumn->addWidget(body_);
    innerColumn->addStretch(1);
    scroll->setWidget(inner);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    // The value passed in is not used: build() reads the scheme from the scope itself. The preview
    // needs its own call because the rebuild does not reach it.
    subs_.push_back(scope_.listen(chatColorSchemeProvider, [this](const ChatColorScheme&) {
        preview_->restyle();
        body_->rebuild();
    }));
}

QList<ChatSchemeChip*> ChatColorSchemeSettingsDesktop::chips() const
{
    // Looked up on each call and not kept in a member, since every build() makes new chips.
    // Without content the list is empty.
    return body_->content() ? body_->content()->findChildren<ChatSchemeChip*>() : QList<ChatSchemeChip*>{};
}

QList<ChatSchemeSwatchDot*> ChatColorSchemeSettingsDesktop::dots(ChatSchemeRole role) const
{
    if (!body_->content()) return {};
    // Finds the row by the object name roleEditor() gives it, so the two formats must stay the
    // same. Under a preset there is no editor, hence no row, and the answer is an empty list.
    QWidget* row = body_->content()->findChild<QWidget*>(QStringLiteral("role-row-%1").arg(static_cast<int>(role)));
    return row ? row->findChildren<ChatSchemeSwatchDot*>() : QList<ChatSchemeSwatchDot*>{};
}

void ChatColorSchemeSettingsDesktop::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updatePreviewMask();
}

// Cuts the preview's corners round. A mask clips child widgets too, which a rounded background
// painted by the frame would not do. It is computed for one width and has to be set again whenever
// that width changes.
void ChatColorSchemeSettingsDesktop::updatePreviewMask()
{
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(0, 0, previewFrame_->width(), kPreviewHeight), kPreviewRadius, kPreviewRadius);
    previewFrame_->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

QWidget* ChatColorSchemeSettingsDesktop::build()
{
    const bool dark = AppPaletteContext::theme(this).brightness() == Brightness::dark;
    const ChatColorScheme scheme = scope_.read(chatColorSchemeProvider);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new PanelCard({presetStrip(dark)}));
    column->addWidget(settingsText(appL10n().chatColorSchemeHint(), AppTextStyles::labelSmall().font(),
                                   AppPaletteContext::palette(this).textTertiary()));
    // The id alone is not enough: the seeds are optional and are dereferenced on the next line.
    if (scheme.id() == QLatin1String(ChatColorScheme::kCustomId) && scheme.seeds())
        column->addWidget(roleEditor(*scheme.seeds(), dark));
    // The frame's mask follows its width, known once laid out.
    QMetaObject::invokeMethod(this, [this] { updatePreviewMask(); }, Qt::QueuedConnection);
    return content;
}

// Makes one chip for each preset and a last one for Custom, each marked as selected by comparing
// its id with the stored scheme's.
QWidget* ChatColorSchemeSettingsDesktop::presetStrip(bool dark)
{
    const AppLocalizations& l = appL10n();
    const ChatColorScheme scheme = scope_.read(chatColorSchemeProvider);
    const ChatSchemeRolesFor rolesFor = scope_.read(chatSchemeRolesProvider);
    // The taps capture the container and not the page, so the container has to outlive the chips.
    ProviderContainer* s = &scope_;
    QList<QWidget*> chips;
    for (const ChatSchemePreset& preset : chatSchemePresets()) {
        // Three cases: a preset without seeds shows the base theme's own colours, one with seeds
        // shows the colours computed from them, and if no function for that is provided the tile
        // stays empty.
        std::optional<ChatSchemeChip::Tile> tile;
        if (!preset.seeds) {
            const AppPalette& base = AppTheme::forBrightness(dark ? Brightness::dark : Brightness::light).palette();
            tile = ChatSchemeChip::Tile{base.chatCanvas(), base.bubbleIncoming(), base.bubbleOutgoing()};
        } else if (rolesFor) {
            tile = tileOf(rolesFor(*preset.seeds, dark));
        }
        const QString id = preset.id;
        chips << new ChatSchemeChip(id, chatSchemePresetLabel(l, id), tile, scheme.id() == id, [s, id] {
            fireAndForget("settings.chat_scheme", s->read(chatColorSchemeProvider.notifier)->setPreset(id));
        });
    }
    chips << new ChatSchemeChip(QString::fromLatin1(ChatColorScheme::kCustomId), l.chatColorSchemeCustom(), std::nullopt,
                                scheme.id() == QLatin1String(ChatColorScheme::kCustomId), [s] {
                                    // Read at the tap, not when the chip was built. Seeds the
                                    // current scheme already has are carried over, so Custom
                                    // starts from the colours on screen; without any, the start
                                    // seeds are stored. Tapping Custom again writes the same seeds
                                    // back.
                                    const ChatColorScheme current = s->read(chatColorSchemeProvider);
                                    const ChatSchemeSeeds seeds = current.seeds().value_or(chatSchemeCustomStartSeeds());
                                    fireAndForget("settings.chat_scheme", s->read(chatColorSchemeProvider.notifier)->setCustomSeeds(seeds));
                                });
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(12, 12, 12, 12);
    column->addWidget(new CenteredWrap(chips, kChipGap));
    return holder;
}

// Gives each role a row of dots. A dot's colour is worked out from the role's tone, the swatch's
// hue and chroma and the role's chroma cap, all for the current brightness.
QWidget* ChatColorSchemeSettingsDesktop::roleEditor(const ChatSchemeSeeds& seeds, bool dark)
{
    const AppLocalizations& l = appL10n();
    ProviderContainer* s = &scope_;
    const std::pair<ChatSchemeRole, QString> roles[] = {{ChatSchemeRole::canvas, l.chatColorSchemeRoleCanvas()},
                                                        {ChatSchemeRole::incoming, l.chatColorSchemeRoleIncoming()},
                                                        {ChatSchemeRole::outgoing, l.chatColorSchemeRoleOutgoing()}};
    QList<QWidget*> rows;
    for (const auto& [role, label] : roles) {
        QList<QWidget*> dots;
        for (const ChatSchemeSwatch& swatch : chatSchemeSwatches(role)) {
            // A swatch with its own step is shown at that step, others at the scheme's: with seeds
            // at step 0, a swatch of step 1 takes the tone of step 1 and one without a step that
            // of step 0.
            const double tone = chatSchemeToneFor(role, swatch.step.value_or(seeds.step), dark);
            const QColor color = chatSchemeRoleColor(tone, swatch.hue, swatch.chroma, chatSchemeChromaCap(role, dark));
            // The seeds are captured by value, as they were at this build, and a tap applies one
            // swatch to that copy. This relies on the rebuild after each change: dots kept longer
            // would write back old values for the other roles.
            dots << new ChatSchemeSwatchDot(color, chatSchemeSwatchSelected(seeds, role, swatch), label, [s, seeds, role = role, swatch] {
                fireAndForget("settings.chat_scheme",
                              s->read(chatColorSchemeProvider.notifier)->setCustomSeeds(chatSchemeApplySwatch(seeds, role, swatch)));
            });
        }
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("role-row-%1").arg(static_cast<int>(role)));
        auto* column = new QVBoxLayout(row);
        column->setContentsMargins(12, 10, 12, 10);
        column->setSpacing(8);
        auto* title = new QLabel(label, row);
        title->setFont(AppTextStyles::bodySmall().font());
        column->addWidget(title);
        auto* wrap = new CenteredWrap(dots, kDotGap);
        column->addWidget(wrap);
        // A divider goes before each row but the first, so three roles give five widgets.
        if (!rows.isEmpty()) rows << new PanelRowDivider();
        rows << row;
    }
    return new PanelCard(rows);
}
