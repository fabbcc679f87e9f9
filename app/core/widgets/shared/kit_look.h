#pragma once
// The kit's look in one place: which palette field answers each colour role the controls ask
// for, and the fixed colours, radii, sizes and durations of the controls. Widget code reads
// colours and numbers only from here and from the text styles.
//
//   const AppPalette& p = AppPaletteContext::palette(this);
//   painter.fillRect(r, KitRoles::mutedFill(p));
//   timer = clock.schedule(KitLook::snackDurationMs(AppSnackType::error), ...);

#include "app/core/theme/app_palette.h"
#include "app/core/theme/app_theme.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QWidget>

#include <functional>

// Colour roles of the kit, each mapped to one palette field.
namespace KitRoles {
inline QColor accent(const AppPalette& p) { return p.accent(); }
inline QColor accentPressed(const AppPalette& p) { return p.accentDeep(); }
inline QColor accentTint(const AppPalette& p) { return p.accentSoft(); }
inline QColor pageBackground(const AppPalette& p) { return p.background(); }
inline QColor surface(const AppPalette& p) { return p.surface(); }
inline QColor mutedFill(const AppPalette& p) { return p.surfaceMuted(); }
inline QColor skeletonHighlight(const AppPalette& p) { return p.skeleton(); }
inline QColor textPrimary(const AppPalette& p) { return p.textPrimary(); }
inline QColor textSecondary(const AppPalette& p) { return p.textSecondary(); }
inline QColor textTertiary(const AppPalette& p) { return p.textTertiary(); }
inline QColor onAccent(const AppPalette& p) { return p.onAccent(); }
inline QColor border(const AppPalette& p) { return p.border(); }
inline QColor divider(const AppPalette& p) { return p.divider(); }
inline QColor hairline(const AppPalette& p) { return p.hairline(); }
inline QColor separator(const AppPalette& p) { return p.desktopSeparator(); }
inline QColor focusedInputFill(const AppPalette& p) { return p.inputFocusedFill(); }
inline QColor selectedRowFill(const AppPalette& p) { return p.desktopSelectedRow(); }
inline QColor rowHighlight(const AppPalette& p) { return p.tintSubtle(); }
inline QColor inkOverlay(const AppPalette& p) { return p.tintStrong(); }
inline QColor dialogBarrier(const AppPalette& p) { return p.barrier(); }
inline QColor modalBarrier(const AppPalette& p) { return p.desktopBarrier(); }
inline QColor scrim(const AppPalette& p) { return p.mediaScrim(); }
inline QColor danger(const AppPalette& p) { return p.danger(); }
inline QColor dangerTint(const AppPalette& p) { return p.dangerSoft(); }
inline QColor warning(const AppPalette& p) { return p.warning(); }
inline QColor successFill(const AppPalette& p) { return p.successSoft(); }
inline QColor successForeground(const AppPalette& p) { return p.success(); }
inline QColor infoBarBackground(const AppPalette& p) { return p.snackBackground(); }
inline QColor infoBarText(const AppPalette& p) { return p.snackText(); }
inline QColor menuIcon(const AppPalette& p) { return p.iconSecondary(); }
inline QColor popupButtonFill(const AppPalette& p) { return p.desktopControlFill(); }
} // namespace KitRoles

// Fixed values of the kit's controls (colours 0xAARRGGBB, lengths in logical pixels).
namespace KitLook {
// Colours that are the controls' own, not the palette's.
inline constexpr QRgb kDangerRed = 0xFFD9433E;
inline constexpr QRgb kSnackSuccess = 0xFF6B8E5A;
inline constexpr QRgb kSnackError = 0xFFD9433E;
inline constexpr QRgb kSnackWarning = 0xFFC9963B;
inline constexpr QRgb kAckCheck = 0xFF6B8E5A;
inline constexpr QRgb kWhiteHoverOverlay = 0x14FFFFFF;
inline constexpr QRgb kWhitePressOverlay = 0x1FFFFFFF;
inline constexpr QRgb kWhiteFocusOverlay = 0x1AFFFFFF;

// Motion.
inline constexpr int kStateFadeMs = 150;
inline constexpr int kFrameMs = 16;

// Buttons.
inline constexpr int kButtonRadius = 12;
inline constexpr int kButtonSpinner = 18;
inline constexpr int kButtonLeadingGap = 8;
inline constexpr double kOverlayHover = 0.08;
inline constexpr double kOverlayPress = 0.12;
inline constexpr double kOverlayFocus = 0.10;
inline constexpr double kDisabledFill = 0.5;
inline constexpr double kDisabledText = 0.4;
inline constexpr double kDisabledBorder = 0.3;
inline constexpr double kDangerPressed = 0.85;

// Dialogs.
inline constexpr int kDialogRadius = 16;
inline constexpr int kDialogMaxWidth = 372;
inline constexpr int kDialogPadding = 24;
inline constexpr int kDialogGap = 16;
inline constexpr int kActionGap = 8;
inline constexpr int kActionLabelPadding = 40;
inline constexpr int kActionWindowMargin = 80;
inline constexpr int kActionWidthCap = 420;
inline constexpr int kActionInset = 48;
inline constexpr int kInputMaxLength = 64;
inline constexpr int kUpdateNotesMaxHeight = 240;
inline constexpr int kProgressHeight = 4;

// Snack bar and loader.
inline constexpr int kSnackSuccessMs = 1400;
inline constexpr int kSnackErrorMs = 2200;
inline constexpr int kSnackInfoMs = 1400;
inline constexpr int kSnackWarningMs = 1800;
inline constexpr double kSnackLineHeight = 1.3;
inline constexpr int kSnackPaddingH = 16;
inline constexpr int kSnackPaddingV = 14;
inline constexpr int kLoaderRadius = 12;
inline constexpr int kLoaderPadding = 24;
inline constexpr int kLoaderSpinner = 32;
inline constexpr int kLoaderGap = 12;
inline constexpr QRgb kLoaderShadowNear = 0x0A000000;
inline constexpr QRgb kLoaderShadowFar = 0x14000000;

// Rows and pointer surfaces.
inline constexpr int kRowRadius = 8;
inline constexpr int kRowInsetH = 8;
inline constexpr int kRowInsetV = 2;
inline constexpr double kRowOutline = 1.5;
inline constexpr int kTapSlop = 18;
inline constexpr int kTapMaxMs = 500;
inline constexpr int kCardRadius = 12;
inline constexpr QRgb kCardShadowRest = 0x14000000;
inline constexpr QRgb kCardShadowNear = 0x0A000000;
inline constexpr QRgb kCardShadowFar = 0x08000000;
inline constexpr double kTileLift = 1.06;
inline constexpr int kResizeStrip = 4;
inline constexpr int kResizeHandleHeight = 14;
inline constexpr double kResizeStripOpacity = 0.18;

// Copying.
inline constexpr int kClipboardRetryMs = 120;
inline constexpr int kAckCycleMs = 1230;
inline constexpr int kAckForwardMs = 180;
inline constexpr int kAckHoldMs = 800;
inline constexpr int kAckBackwardMs = 250;
inline constexpr int kAckSafetyMs = kAckCycleMs + 220;
inline constexpr int kAckBadge = 26;
inline constexpr int kAckBadgeGap = 4;
inline constexpr int kAckBadgeEdge = 8;

// Status views.
inline constexpr int kBadgeDot = 10;
inline constexpr double kBadgeRing = 1.5;
inline constexpr int kBadgePillMin = 20;
inline constexpr int kBadgeRingMin = 16;
inline constexpr int kFlashHoldMs = 450;
inline constexpr int kSkeletonCycleMs = 1200;
inline constexpr int kStateIcon = 48;

// Switches and segments.
inline constexpr int kSwitchWidth = 52;
inline constexpr int kSwitchHeight = 32;
inline constexpr int kSwitchSpinner = 20;
inline constexpr int kSegmentTrackRadius = 10;
inline constexpr int kSegmentRadius = 8;
inline constexpr QRgb kSegmentShadow = 0x14000000;
} // namespace KitLook

// A colour role: which palette colour a control takes.
using KitRole = QColor (*)(const AppPalette&);

class QLabel;
// Gives a label the role's colour of the palette in force where it is shown, also when it was
// built before it had a parent (and so before it knew its theme).
void kitTint(QLabel* label, KitRole role);
// Runs apply now and again whenever the widget is shown, moves to another parent or the theme
// changes.
void kitFollowTheme(QWidget* widget, std::function<void()> apply);

// The font of a text style under the shell's text scale, at another weight when given.
QFont kitFont(const AppTextStyle& style, int weight = 0);

// A soft shadow under a rounded box: colour, offset and blur as a design tool gives them.
void kitPaintShadow(QPainter& painter, const QRectF& box, double radius, QRgb color, QPointF offset, double blur);

// A colour at a fraction of its own opacity.
QColor kitFaded(QColor color, double opacity);

// Draws a widget at an opacity through an opacity effect, dropping the effect once it is whole.
void kitSetOpacity(QWidget* widget, double opacity);
