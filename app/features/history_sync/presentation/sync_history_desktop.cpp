/*
 * Lets the user pick one of their other devices and request the history from it. Each change of
 * the device list rebuilds the view through showDevices and deviceList, with historyDeviceRow
 * deciding what a row says and whether it can be chosen. A tap goes through select, which marks
 * the row and lets applyStart give the button its handler; start then sends the request and closes
 * the sheet. The encryption switch, read at construction, decides both the plaintext notice and
 * the rule for choosing a device.
 */
#include "app/features/history_sync/presentation/sync_history_desktop.h"

#include "app/core/crypto/providers/crypto_providers.h"
#include "app/core/e2ee_policy/e2ee_policy.h"
#include "app/core/e2ee_policy/providers/e2ee_providers.h"
#include "app/core/providers/devices_provider.h"
#include "app/core/providers/sync_activity.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/kit_icons.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/core/widgets/shared/status_views.h"
#include "app/features/history_sync/logic/history_sync_providers.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/time/clock.h"

#include <QLabel>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int kOnlineMinutes = 5;
constexpr int kRowHeight = 56;
constexpr int kDot = 8;
constexpr int kPadding = 16;

QColor lightGrey(const AppPalette& p) { return KitRoles::textTertiary(p); }

// One device of the list: dot, label, status, and the check mark when chosen.
class DeviceRowWidget : public QWidget {
public:
    // The parent must be given, since the palette is looked up through it. The row keeps its own
    // copy of the texts and flags, so it does not depend on the device list living on.
    DeviceRowWidget(const DeviceListItem& device, const HistoryDeviceRow& row, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), row_(row), onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("history-device-") + device.deviceId);
        setFixedHeight(kRowHeight);
        if (row.selectable) setCursor(Qt::PointingHandCursor);
        const AppPalette& p = AppPaletteContext::palette(parent);
        auto* texts = new QVBoxLayout(this);
        // The left margin, 16 + 8 + 12 = 36, clears the dot; the right one, 16 + 24 = 40, clears
        // the check mark, which paintEvent draws from 30 to 17 pixels before the right edge.
        texts->setContentsMargins(kPadding + kDot + 12, 8, kPadding + 24, 8);
        texts->setSpacing(2);
        label_ = new QLabel(row.label, this);
        label_->setObjectName(QStringLiteral("history-device-label"));
        label_->setTextFormat(Qt::PlainText);
        label_->setMinimumWidth(0);
        // With the Ignored policy the text's own width does not hold the row open, so the label
        // can become narrower than its text and the ellipsis has something to do.
        label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        label_->setStyleSheet(QStringLiteral("color: %1;").arg(KitRoles::textPrimary(p).name()));
        status_ = new QLabel(row.status, this);
        status_->setObjectName(QStringLiteral("history-device-status"));
        status_->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;")
                                   .arg((row.selectable ? KitRoles::textSecondary(p) : lightGrey(p)).name()));
        texts->addWidget(label_);
        texts->addWidget(status_);
    }
    void setSelected(bool selected)
    {
        selected_ = selected;
        update();
    }
    bool selected() const { return selected_; }
    QColor dotColour() const
    {
        const AppPalette& p = AppPaletteContext::palette(this);
        // A row that cannot be chosen gets the faintest dot even when its device is online. The
        // grey for a selectable but offline device occurs only with encryption on, because with it
        // off selectable and online are the same.
        if (!row_.selectable) return KitRoles::divider(p);
        return row_.online ? KitRoles::successForeground(p) : KitRoles::textTertiary(p);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const AppPalette& p = AppPaletteContext::palette(this);
        // The fill goes first so that the dot and the check mark lie on top of it.
        if (selected_) painter.fillRect(rect(), KitRoles::selectedRowFill(p));
        painter.setPen(Qt::NoPen);
        painter.setBrush(dotColour());
        painter.drawEllipse(QRectF(kPadding, (height() - kDot) / 2.0, kDot, kDot));
        if (!selected_) return;
        QPen pen(KitRoles::accent(p), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const double x = width() - kPadding - 14, y = height() / 2.0;
        QPainterPath check;
        check.moveTo(x, y);
        check.lineTo(x + 4.5, y + 4.5);
        check.lineTo(x + 13, y - 5);
        painter.drawPath(check);
    }
    // The cut starts from the full label in row_, not from the text on show, so a row that grows
    // wider gets its lost characters back. Qt lets the layout handle the resize before this
    // method, so the label already has its new width.
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The label, cut with an ellipsis to the row's width.
        label_->setText(label_->fontMetrics().elidedText(row_.label, Qt::ElideRight, label_->width()));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Qt sends the release to the widget that was pressed even if the pointer has left it; the
        // rect test lets the user drag off the row to abandon the tap.
        if (event->button() == Qt::LeftButton && row_.selectable && rect().contains(event->position().toPoint()) && onTap_) onTap_();
    }

private:
    HistoryDeviceRow row_;
    std::function<void()> onTap_;
    QLabel* label_;
    QLabel* status_;
    bool selected_ = false;
};

// Reads the switch without waiting. A missing policy also counts as off, which leads to the
// plaintext notice and the online rule rather than to an error.
bool encryptionSwitchNow(ProviderContainer& scope)
{
    std::shared_ptr<E2EEPolicy> policy = scope.read(e2eePolicyProvider);
    if (!policy) return false;
    try {
        return policy->isEnabledSync();
    } catch (const EncryptionSwitchNotLoaded&) {
        return false; // not loaded yet: treated as off
    }
}

} // namespace

// Computes a row from its arguments alone, apart from the language, so the same device and time
// give the same result. With encryption on, a registered device can be chosen while offline; with
// it off, being online is what counts.
HistoryDeviceRow historyDeviceRow(const DeviceListItem& device, bool encryptionOn, int64_t nowMs)
{
    const AppLocalizations& l10n = appL10n();
    HistoryDeviceRow row;
    // The division yields whole minutes, rounded down: 299,999 ms gives 4, which is online, and
    // 300,000 ms gives 5, which is not. A last-seen time ahead of this clock gives a negative or
    // zero value and counts as online; a device with no such time is offline.
    row.online = device.lastSeenAt && (nowMs - device.lastSeenAt->toMSecsSinceEpoch()) * 1000 / 60'000'000 < kOnlineMinutes;
    row.selectable = encryptionOn ? device.encryptionRegistered : row.online;
    if (encryptionOn) row.status = device.encryptionRegistered ? l10n.historySyncE2eeRegistered() : l10n.historySyncE2eeNotEnabled();
    else row.status = row.online ? l10n.localAgentsLiveOnline() : l10n.historySyncOfflineNeedOnline();
    row.label = devicePlatformLabel(device.platform) + QStringLiteral(" · ") + device.deviceId;
    return row;
}

PlaintextSyncNotice::PlaintextSyncNotice(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("plaintext-sync-notice"));
    const AppPalette& p = AppPaletteContext::palette(parent);
    const AppLocalizations& l10n = appL10n();
    auto* column = new QVBoxLayout(this);
    // The 40 pixels on the left leave room for the lock that paintEvent draws between x = 14 and x
    // = 28.
    column->setContentsMargins(40, 12, 12, 12);
    column->setSpacing(4);
    auto* title = new QLabel(l10n.historySyncPlaintextTitle(), this);
    title->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(KitRoles::warning(p).name()));
    auto* body = new QLabel(l10n.historySyncPlaintextBody(), this);
    body->setWordWrap(true);
    body->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(KitRoles::textSecondary(p).name()));
    column->addWidget(title);
    column->addWidget(body);
}

void PlaintextSyncNotice::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const AppPalette& p = AppPaletteContext::palette(this);
    QColor fill = KitRoles::warning(p);
    fill.setAlphaF(0.12);
    painter.setPen(QPen(KitRoles::warning(p), 1));
    painter.setBrush(fill);
    // The half-pixel inset puts the one-pixel border on pixel centres and keeps it wholly inside
    // the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    // The open lock.
    painter.setPen(QPen(KitRoles::warning(p), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    const QRectF body(14, 20, 14, 11);
    painter.drawRoundedRect(body, 2, 2);
    QPainterPath shackle;
    shackle.moveTo(body.left() + 3, body.top());
    shackle.lineTo(body.left() + 3, body.top() - 4);
    // The arc runs clockwise over the top from the left leg at x = 17 and ends at x = 25, y =
    // 15.5. The lock's body begins at y = 20, and that gap of 4.5 pixels is what makes the lock
    // look open.
    shackle.arcTo(QRectF(body.left() + 3, body.top() - 9, 8, 9), 180, -180);
    painter.drawPath(shackle);
}

// The scope is held by reference and used by later callbacks, so it must outlive the widget.
SyncHistoryDesktop::SyncHistoryDesktop(ProviderContainer& scope, QWidget* parent)
    : QWidget(parent), scope_(scope), encryptionOn_(encryptionSwitchNow(scope))
{
    setObjectName(QStringLiteral("sync-history-desktop"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    body_ = new QVBoxLayout();
    body_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(body_, 1);
    auto* footer = new QVBoxLayout();
    footer->setContentsMargins(kPadding, 12, kPadding, kPadding);
    start_ = AppButton::primary(appL10n().historySyncStartSync(), nullptr);
    start_->setObjectName(QStringLiteral("history-start-sync"));
    footer->addWidget(start_);
    column->addLayout(footer);
    setMinimumSize(400, 360);
    // The subscriptions come after the layout is built, because both callbacks reach applyStart,
    // which needs start_, and showDevices also adds to body_.
    subs_.push_back(scope_.listen(myDevicesProvider, [this](const AsyncValue<QList<DeviceListItem>>& v) { showDevices(v); }, true));
    subs_.push_back(scope_.listen(syncBusyKindProvider, [this](const std::optional<SyncActivityKind>&) { applyStart(); }));
    applyStart();
}

// Replaces the whole view for every new value, whether loading, failed or loaded. The current
// device is filtered out first, so a user with just this one device sees the empty state.
void SyncHistoryDesktop::showDevices(const AsyncValue<QList<DeviceListItem>>& devices)
{
    ProviderContainer* scope = &scope_;
    QList<DeviceListItem> others;
    if (const QList<DeviceListItem>* list = devices.valueOrNull())
        for (const DeviceListItem& d : *list)
            if (!d.isCurrent) others.append(d);
    shown_ = others;
    // Cleared before the new view is made, because deviceList appends its rows here and the old
    // ones are about to go.
    rows_.clear();
    auto* view = new AsyncValueView<QList<DeviceListItem>>(
        devices, {.data = [this, others](const QList<DeviceListItem>&) { return deviceList(others); },
                  .isEmpty = [others](const QList<DeviceListItem>&) { return others.isEmpty(); },
                  .empty = [] { return new EmptyState(kitIcon(KitIcon::computer), appL10n().historySyncNoOtherDevices()); },
                  .fillViewport = true,
                  .onRetry = [scope] { scope->invalidate(myDevicesProvider); }});
    // Deferred deletion keeps the old view alive until control is back in the event loop, in case
    // this call was set off by its own retry button.
    if (current_) current_->deleteLater();
    current_ = view;
    body_->addWidget(view);
    // A choice whose device has no row any more is dropped, so that start cannot ask a device the
    // user no longer sees.
    if (selected_ && !rowOf(*selected_)) selected_.reset();
    applyStart();
}

QWidget* SyncHistoryDesktop::deviceList(const QList<DeviceListItem>& others)
{
    auto* scroll = new QScrollArea();
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(kPadding, kPadding, kPadding, 0);
    column->setSpacing(12);
    if (!encryptionOn_) column->addWidget(new PlaintextSyncNotice(content));
    auto* card = new QWidget(content);
    card->setObjectName(QStringLiteral("history-device-card"));
    const AppPalette& p = AppPaletteContext::palette(this);
    card->setStyleSheet(QStringLiteral("#history-device-card { background: %1; border: 1px solid %2; border-radius: 12px; }")
                            .arg(KitRoles::surface(p).name(), KitRoles::border(p).name()));
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    // One reading of the clock serves all rows, so they are judged at the same moment; the online
    // marks then stand until the list is built again.
    const int64_t now = Clock::current().nowMs();
    for (int i = 0; i < others.size(); ++i) {
        if (i > 0) {
            auto* divider = new QWidget(card);
            divider->setFixedHeight(1);
            divider->setStyleSheet(QStringLiteral("background: %1;").arg(KitRoles::divider(p).name()));
            rows->addWidget(divider);
        }
        // The id is copied for the tap callback, which runs long after this list reference may be
        // gone.
        const QString id = others[i].deviceId;
        auto* row = new DeviceRowWidget(others[i], historyDeviceRow(others[i], encryptionOn_, now), [this, id] { select(id); }, card);
        // An empty selection equals no id, so nothing is marked at first; after a rebuild the
        // earlier choice is marked again.
        row->setSelected(selected_ == id);
        rows_.append(row);
        rows->addWidget(row);
    }
    column->addWidget(card);
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// Finds a row by the object name its constructor gave it, so the prefix must stay the same there,
// here and in select. Rows already destroyed read as null and are passed over.
QWidget* SyncHistoryDesktop::rowOf(const QString& deviceId) const
{
    for (const QPointer<QWidget>& row : rows_)
        if (row && row->objectName() == QStringLiteral("history-device-") + deviceId) return row;
    return nullptr;
}

void SyncHistoryDesktop::select(const QString& deviceId)
{
    selected_ = deviceId;
    // The cast holds because deviceList alone fills rows_, and only with DeviceRowWidget. Each
    // live row is told its state, which also clears the mark on the one chosen before.
    for (const QPointer<QWidget>& row : std::as_const(rows_))
        if (row) static_cast<DeviceRowWidget*>(row.data())->setSelected(row->objectName() == QStringLiteral("history-device-") + deviceId);
    applyStart();
}

// Must run after any change to the selection, starting_ or the running task, since the button's
// handler is derived from all three. An archive export or import takes the handler away; a running
// history transfer does not, so another request can still be made.
void SyncHistoryDesktop::applyStart()
{
    const std::optional<SyncActivityKind> busy = scope_.read(syncBusyKindProvider);
    const bool archiveRunning = busy == SyncActivityKind::archiveExport || busy == SyncActivityKind::archiveImport;
    start_->setLoading(starting_);
    start_->setOnTap(selected_ && !starting_ && !archiveRunning ? AppButton::OnTap([this] { start(); }) : AppButton::OnTap());
}

void SyncHistoryDesktop::start()
{
    // Repeats the handler's conditions, so a second call while a request is going out sends
    // nothing.
    if (!selected_ || starting_) return;
    starting_ = true;
    applyStart();
    ProviderContainer* scope = &scope_;
    const QString source = *selected_;
    QPointer<SyncHistoryDesktop> self(this);
    // The coroutine gets its values as parameters, which are copied into its frame. Captures would
    // live in the lambda object, a temporary that is gone after this statement while the coroutine
    // may still be suspended.
    fireAndForget("history_sync.start", [](ProviderContainer* scope, QString source, QPointer<SyncHistoryDesktop> self) -> Task<void> {
        const QString own = scope->read(resolvedDeviceIdProvider);
        co_await scope->read(historySyncControllerProvider.notifier)->beginRequest(own, source);
        // The widget may have been destroyed during the wait, so it is not touched before this
        // test. The request has merely been handed on by now: the sheet closes while the transfer
        // itself goes on.
        if (!self) co_return;
        if (DesktopModalSheet* sheet = DesktopModalSheet::of(self)) sheet->closeWith();
    }(scope, source, self));
}

// The scope must stay alive as long as the sheet's content, which keeps a reference to it.
Task<void> openSyncHistoryDesktop(ProviderContainer& scope, QWidget* context)
{
    co_await DesktopModalSheet::show(context, new SyncHistoryDesktop(scope), appL10n().syncHistoryEntry(),
                                     {.size = DesktopModalSize::compact});
}
