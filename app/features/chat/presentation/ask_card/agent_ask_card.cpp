/*
 * Draws a card for a question or permission request from an agent, with a countdown and answer
 * buttons while it can be answered and a dimmed result line afterwards. Whether it is live is not
 * stored but worked out from the outcome and the clock, and one rebuild step brings the widgets in
 * line with it. The ticker, a new outcome and the start and end of sending all go through that
 * step. Sending runs as a coroutine that may outlive the card, so it checks that the card still
 * exists before touching it.
 */
#include "app/features/chat/presentation/ask_card/agent_ask_card.h"

#include "app/core/l10n_values/localized_values.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/countdown_pie_painter.h"
#include "app/features/chat/presentation/ask_card/agent_card_actions.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using std::chrono::milliseconds;

namespace {

constexpr Logger kAskCardLog{"chat.askcard"};
constexpr double kAskCardResolvedOpacity = 0.62;

QString askUnitText(AskCountdownUnit unit, const QString& number)
{
    const AppLocalizations& l10n = appL10n();
    switch (unit) {
    case AskCountdownUnit::minutes: return l10n.agentAskCardCountdownMinutes(number);
    case AskCountdownUnit::hours: return l10n.agentAskCardCountdownHours(number);
    case AskCountdownUnit::seconds: break;
    }
    return l10n.localAgentDurationSeconds(number);
}

// The same labels serve as button texts, as the answers sent for a permission, and for naming the
// outcome later.
AskOutcomeLabels askCardLabels()
{
    const AppLocalizations& l10n = appL10n();
    return {l10n.machineChannelAssetAllow(), l10n.agentPermissionCardAllowAlways(), l10n.agentPermissionCardDeny()};
}

} // namespace

// Builds the fixed parts once; only the tail, the countdown and the opacity change later. The body
// must read inputs_, as the parameter has been moved from.
AgentAskCard::AgentAskCard(AgentAskCardInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs))
{
    setObjectName(QStringLiteral("ask-card-") + inputs_.content.marker.id);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    title_ = new QLabel(inputs_.content.title, this);
    title_->setWordWrap(true);
    QFont bold = title_->font();
    bold.setWeight(QFont::DemiBold);
    title_->setFont(bold);
    header->addWidget(title_, 1);
    pie_ = new CountdownPie(12, this);
    header->addWidget(pie_, 0, Qt::AlignVCenter);
    // The reserved copy sits under the real label in one grid cell, so the width holds still.
    auto* countdownCell = new QWidget(this);
    auto* grid = new QGridLayout(countdownCell);
    grid->setContentsMargins(0, 0, 0, 0);
    countdownReserve_ = new QLabel(countdownCell);
    countdown_ = new QLabel(countdownCell);
    countdown_->setObjectName(QStringLiteral("ask-card-countdown"));
    QSizePolicy keep = countdownReserve_->sizePolicy();
    // Keeps the reserved width in the header even while the label is hidden.
    keep.setRetainSizeWhenHidden(true);
    countdownReserve_->setSizePolicy(keep);
    grid->addWidget(countdownReserve_, 0, 0, Qt::AlignLeft);
    grid->addWidget(countdown_, 0, 0, Qt::AlignLeft);
    header->addWidget(countdownCell, 0, Qt::AlignVCenter);
    column->addLayout(header);

    const AppPalette& palette = AppPaletteContext::palette(this);
    if (inputs_.content.marker.kind == AskKind::permission) {
        auto* command = new QLabel(inputs_.content.bodyLines.join(QLatin1Char('\n')), this);
        command->setObjectName(QStringLiteral("ask-card-command"));
        command->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        command->setWordWrap(true);
        command->setTextInteractionFlags(Qt::TextSelectableByMouse);
        const QColor shade = inputs_.desktop ? palette.surfaceMuted() : palette.fieldFill();
        command->setStyleSheet(QStringLiteral("background:%1;border-radius:6px;padding:8px;").arg(shade.name()));
        column->addWidget(command);
    } else {
        // The numbers shown start at 1 and match the text that the buttons send.
        for (qsizetype i = 0; i < inputs_.content.options.size(); ++i) {
            auto* line = new QLabel(QString::number(i + 1) + QStringLiteral(". ") + inputs_.content.options[i], this);
            line->setWordWrap(true);
            column->addWidget(line);
        }
    }
    if (inputs_.content.note) {
        auto* footer = new QLabel(*inputs_.content.note, this);
        QFont small = footer->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        footer->setFont(small);
        footer->setStyleSheet(QStringLiteral("color:%1;").arg(palette.textSecondary().name()));
        footer->setWordWrap(true);
        column->addWidget(footer);
    }
    // An empty slot at the bottom that rebuild fills with either the buttons or the result line.
    tail_ = new QVBoxLayout;
    tail_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(tail_);
    opacity_ = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(opacity_);
    // Comes last because rebuild uses the pie, labels, tail and opacity effect made above. A card
    // that is already answered or expired gets no ticker.
    if (live()) startTicker();
    rebuild();
}

// A running answer coroutine shares this flag and stops when it finds it false.
AgentAskCard::~AgentAskCard()
{
    *alive_ = false;
}

void AgentAskCard::setResolvedOutcome(std::optional<QString> outcome)
{
    inputs_.resolvedOutcome = std::move(outcome);
    // Checked after the assignment, since live() reads the new outcome. The rebuild then swaps the
    // buttons for the result line.
    if (!live()) ticker_.cancel();
    rebuild();
}

// Negative once the deadline has passed. The deadline is worked out from the time the message was
// sent, not from when the card was opened.
milliseconds AgentAskCard::remaining() const
{
    const int64_t deadline = inputs_.content.marker.deadlineMs(inputs_.sentAtMs);
    return milliseconds(deadline - Clock::current().nowMs());
}

// Exactly 0 ms left already counts as expired.
bool AgentAskCard::live() const
{
    return !inputs_.resolvedOutcome && remaining().count() > 0;
}

// For a permission the sent text is the label itself; for a question it is the option's number,
// counted from 1. The danger set is indexed from 0: with options Yes and No, the second button
// sends "2" and is marked dangerous when the set holds 1.
QList<AgentAskCard::Answer> AgentAskCard::answers() const
{
    QList<Answer> out;
    if (inputs_.content.marker.kind == AskKind::permission) {
        const AskOutcomeLabels l = askCardLabels();
        out << Answer{l.allow, l.allow, true, false} << Answer{l.allowAlways, l.allowAlways, false, false}
            << Answer{l.deny, l.deny, false, false};
        return out;
    }
    for (qsizetype i = 0; i < inputs_.content.options.size(); ++i)
        out << Answer{inputs_.content.options[i], QString::number(i + 1), i == 0,
                      inputs_.content.marker.dangerOptions.count(i) > 0};
    return out;
}

QStringList AgentAskCard::answerTexts() const
{
    QStringList out;
    if (!live()) return out;
    for (const Answer& a : answers()) out << a.text;
    return out;
}

// The index refers to answers(), in button order. Whether the card can still be answered is left
// to send().
void AgentAskCard::tapAnswer(int index)
{
    const QList<Answer> all = answers();
    if (index < 0 || index >= all.size()) return;
    send(all[index].text);
}

// The displayed seconds are turned back into milliseconds for the reading, so 90 shown seconds go
// in as 90000 ms. The reserve text does the same and thus picks the same unit.
QString AgentAskCard::countdownText() const
{
    const milliseconds ttl = inputs_.content.marker.ttl;
    const int64_t shown = askCountdownShownSeconds(remaining(), ttl);
    const auto [unit, n] = askCountdownReading(milliseconds(shown * 1000));
    return askUnitText(unit, QString::number(n));
}

// Takes the widest value the current unit can show and replaces its digits with 8s, so a widest
// value of 45 reserves room for "88". The header then does not shift when the countdown drops from
// 10 to 9.
QString AgentAskCard::countdownReserveText() const
{
    const milliseconds ttl = inputs_.content.marker.ttl;
    const int64_t shown = askCountdownShownSeconds(remaining(), ttl);
    const AskCountdownUnit unit = askCountdownReading(milliseconds(shown * 1000)).first;
    const int digits = static_cast<int>(QString::number(askCountdownWidestValue(ttl, unit)).size());
    return askUnitText(unit, QString(digits, QLatin1Char('8')));
}

QString AgentAskCard::resolvedText() const
{
    if (live()) return {};
    const AppLocalizations& l10n = appL10n();
    // A "timeout" outcome is treated as expiry, not as an answer, and falls through to the expired
    // texts.
    if (inputs_.resolvedOutcome && *inputs_.resolvedOutcome != u"timeout")
        return l10n.agentAskCardAnswered(askOutcomeLabel(*inputs_.resolvedOutcome, inputs_.content.options, askCardLabels()));
    return inputs_.content.marker.kind == AskKind::permission ? l10n.agentAskCardExpiredPermission()
                                                              : l10n.agentAskCardExpired();
}

double AgentAskCard::cardOpacity() const
{
    return live() ? 1.0 : kAskCardResolvedOpacity;
}

// The tick interval depends on the unit being shown, so the unit is remembered and onTick restarts
// the ticker when it changes.
void AgentAskCard::startTicker()
{
    ticker_.cancel();
    tickUnit_ = askCountdownReading(remaining()).first;
    tickMs_ = askCountdownTickMs(tickUnit_);
    ticker_ = Clock::current().periodic(tickMs_, [this] { onTick(); });
}

void AgentAskCard::onTick()
{
    // Skips the work while both the card and its parent are hidden. The ticker keeps running, so
    // the first tick after they show again catches up.
    if (!isVisible() && parentWidget() && !parentWidget()->isVisible()) return;
    // Runs before the ticker is cancelled, so the last tick still draws the expired state.
    rebuild();
    if (remaining().count() <= 0 || inputs_.resolvedOutcome) {
        ticker_.cancel();
        return;
    }
    if (askCountdownReading(remaining()).first != tickUnit_) startTicker();
}

// Brings every changing part in line with live(), which is read once at the top so that all parts
// agree even if the deadline passes meanwhile.
void AgentAskCard::rebuild()
{
    const bool isLive = live();
    pie_->setVisible(isLive);
    countdown_->setVisible(isLive);
    countdownReserve_->setVisible(false);
    if (isLive) {
        pie_->setColor(AppPaletteContext::palette(this).accent());
        pie_->setFraction(askCountdownFraction(remaining(), inputs_.content.marker.ttl));
        countdown_->setText(countdownText());
        countdownReserve_->setText(countdownReserveText());
        // The label's own text is transparent and only its width matters; it holds the cell open
        // under the real countdown.
        countdownReserve_->setMinimumWidth(countdownReserve_->sizeHint().width());
        countdownReserve_->setVisible(true);
        countdownReserve_->setStyleSheet(QStringLiteral("color: transparent;"));
    }
    if (actions_) {
        actions_->hide();
        // Deletion is deferred because a tap on one of these buttons leads here through send(),
        // while the button is still handling the click. Hiding at once keeps the old row from
        // showing beside the new one.
        actions_->deleteLater();
        actions_ = nullptr;
    }
    if (resolved_) {
        resolved_->hide();
        resolved_->deleteLater();
        resolved_ = nullptr;
    }
    if (isLive) {
        QList<AgentCardAnswer> buttons;
        for (const Answer& a : answers()) {
            std::function<void()> tap;
            // While an answer is on its way the buttons get an empty callback. The text is
            // captured by value, as the answer list is gone after this loop.
            if (!busy_) tap = [this, text = a.text] { send(text); };
            buttons << AgentCardAnswer{a.label, tap, a.primary, a.danger};
        }
        if (!buttons.isEmpty()) {
            actions_ = new AgentCardActions(buttons, inputs_.desktop, this);
            tail_->addWidget(actions_);
        }
    } else {
        // Only a real answer gets the check mark; a timeout shows the plain expired text.
        const bool answered = inputs_.resolvedOutcome && *inputs_.resolvedOutcome != u"timeout";
        resolved_ = new QLabel(this);
        resolved_->setObjectName(QStringLiteral("ask-card-resolved"));
        resolved_->setText((answered ? QStringLiteral("\u2713 ") : QString()) + resolvedText());
        resolved_->setWordWrap(true);
        tail_->addWidget(resolved_);
    }
    opacity_->setOpacity(cardOpacity());
    updateGeometry();
    update();
}

void AgentAskCard::send(QString text)
{
    // Drops a second tap during sending, a tap that comes after the deadline but before the next
    // tick, and taps on a card without an answer callback.
    if (busy_ || !live() || !inputs_.answer) return;
    // Set before the rebuild, which reads it to disable the buttons.
    busy_ = true;
    rebuild();
    // Everything is passed as a parameter, not captured: parameters are kept in the coroutine's
    // own frame, while this lambda object is gone when send() returns.
    auto run = [](QPointer<AgentAskCard> self, std::shared_ptr<bool> alive, std::function<Task<void>(QString)> answer,
                  QString text) -> Task<void> {
        std::optional<QString> failure;
        try {
            auto task = answer(text);
            co_await std::move(task);
        } catch (const std::exception& e) {
            kAskCardLog.w("answering a question failed", e);
            // The failure is kept and shown only after the check below, when the card is known to
            // exist.
            failure = humanError(e);
        }
        // The card may have been destroyed during the wait, so nothing of it is touched before
        // this check.
        if (!*alive || !self) co_return;
        self->busy_ = false;
        self->rebuild();
        if (failure) showAppSnack(self, *failure, AppSnackType::error);
    };
    fireAndForget("chat.askcard.answer", run(this, alive_, inputs_.answer, text));
}

void AgentAskCard::paintEvent(QPaintEvent*)
{
    const AppPalette& palette = AppPaletteContext::palette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1-pixel border on whole pixels, so it stays inside the
    // widget and is not clipped at the edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(path, palette.surface());
    p.setPen(QPen(palette.border(), 1));
    p.drawPath(path);
}
