/*
 * Loads a host's profiles asynchronously and turns them into clickable rows. The constructor lays
 * out the intro with a spinner and starts load(); once the listing ends, show() swaps the spinner
 * for rows or for an empty-state text. A click on a row goes to choose(), which either keeps the
 * page open or hands the option to popModalResult(). The coroutine and the page share the alive_
 * flag, which tells the coroutine whether the page still exists.
 */
#include "app/features/local_agents/presentation/host_profile_picker_page.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/theme/app_theme.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/ink_surface.h"
#include "app/features/local_agents/presentation/local_agents_text.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

QLabel* profilePickerText(const QString& text, const AppTextStyle& style, QColor color, QWidget* parent,
                          Qt::Alignment align = Qt::AlignLeft)
{
    QLabel* label = localAgentsText(text, style, color, parent, true);
    label->setAlignment(align);
    return label;
}

// One profile: its label (with the owner's badge and warning for the default one) and a chevron.
class HostProfileRow : public QWidget {
public:
    HostProfileRow(const HostProfileOption& option, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), onTap_(std::move(onTap))
    {
        setObjectName(QStringLiteral("profile-") + option.id);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves, which paintEvent() needs
        // because it reads underMouse().
        setAttribute(Qt::WA_Hover);
        const AppLocalizations& l = appL10n();
        const AppPalette& p = AppPaletteContext::palette(this);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 16, 16, 16);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* head = new QHBoxLayout;
        auto* name = profilePickerText(option.label, AppTextStyles::bodyMedium(), p.textPrimary(), this);
        name->setWordWrap(false);
        head->addWidget(name);
        if (option.isDefault) {
            head->addSpacing(8);
            head->addWidget(profilePickerText(l.localAgentsProfileOwnerBadge(), AppTextStyles::labelSmall(), p.textSecondary(), this));
        }
        head->addStretch(1);
        column->addLayout(head);
        if (option.isDefault)
            column->addWidget(profilePickerText(l.localAgentsProfileOwnerWarning(), AppTextStyles::bodySmall(), p.textTertiary(), this));
        row->addLayout(column, 1);
        row->addWidget(profilePickerText(QStringLiteral("\u203A"), AppTextStyles::bodyMedium(), p.textSecondary(), this));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        desktopCardDecoration(this, std::nullopt, underMouse()).paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A press that is dragged off the row before the release does not count as a click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) onTap_();
    }

private:
    std::function<void()> onTap_;
};

} // namespace

SelectHostProfilePage::SelectHostProfilePage(std::shared_ptr<const LocalAgentHost> host, TakenBy takenBy, QWidget* parent)
    : QWidget(parent), host_(std::move(host)), takenBy_(std::move(takenBy))
{
    setObjectName(QStringLiteral("host-profile-picker"));
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 24, 20, 20);
    column->setSpacing(0);
    auto* badge = profilePickerText(QStringLiteral("\u25C9"), AppTextStyles::titleMedium(), p.accent(), this, Qt::AlignHCenter);
    QFont big = badge->font();
    big.setPixelSize(48);
    badge->setFont(big);
    column->addWidget(badge);
    column->addSpacing(20);
    column->addWidget(profilePickerText(l.localAgentsProfileIntroSlogan(), AppTextStyles::titleMedium(), p.textPrimary(), this, Qt::AlignHCenter));
    column->addSpacing(12);
    column->addWidget(profilePickerText(l.localAgentsProfileIntroBody(), AppTextStyles::bodySmall(), p.textTertiary(), this, Qt::AlignHCenter));
    column->addSpacing(20);
    // The spinner and the later rows live in a widget of their own, so show() can empty it without
    // touching the intro above.
    auto* body = new QWidget(this);
    body_ = new QVBoxLayout(body);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(8);
    body_->addWidget(new AppLoadingView(20, body), 0, Qt::AlignHCenter);
    column->addWidget(body);
    column->addStretch(1);
    // Comes last because show() needs body_, and a listing that finished at once could reach it
    // from here.
    load();
}

// The coroutine holds its own reference to the flag, so it can still read it after the page is
// gone.
SelectHostProfilePage::~SelectHostProfilePage()
{
    *alive_ = false;
}

void SelectHostProfilePage::load()
{
    // A listing that fails leaves the spinner; one that ends after the page went away is dropped.
    fireAndForget("localAgents.profiles", [](SelectHostProfilePage* page, std::shared_ptr<bool> alive,
                                             std::shared_ptr<const LocalAgentHost> host) -> Task<void> {
        // The lambda captures nothing and gets the host as a parameter, so the coroutine's frame
        // keeps the host alive until the listing ends.
        Task<QList<HostProfileOption>> listing = host->listProfiles();
        QList<HostProfileOption> options = co_await std::move(listing);
        if (*alive) page->show(std::move(options));
    }(this, alive_, host_));
}

void SelectHostProfilePage::show(QList<HostProfileOption> options)
{
    const AppLocalizations& l = appL10n();
    const AppPalette& p = AppPaletteContext::palette(this);
    QWidget* body = body_->parentWidget();
    // takeAt() hands over the layout item, and an item does not own its widget, so both are
    // deleted.
    while (QLayoutItem* item = body_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // From here on loading() is false, for an empty list too.
    options_ = options;
    if (options.isEmpty()) {
        // With the terminal command "hermes" this gives "hermes profile create <name>"; without
        // one, trimmed() drops the leading space and leaves "profile create <name>".
        const QString command = (host_->terminalCommand().value_or(QString()) + QStringLiteral(" profile create <name>")).trimmed();
        emptyText_ = l.localAgentsProfileEmptyBody(command);
        body_->addWidget(profilePickerText(l.localAgentsProfileEmptyTitle(), AppTextStyles::bodyMedium(), p.textPrimary(), body, Qt::AlignHCenter));
        body_->addWidget(profilePickerText(emptyText_, AppTextStyles::bodySmall(), p.textTertiary(), body, Qt::AlignHCenter));
        return;
    }
    // The option is captured by value because the loop variable refers into a list that ends with
    // this call.
    for (const HostProfileOption& option : options)
        body_->addWidget(new HostProfileRow(option, [this, option] { choose(option); }, body));
}

QString SelectHostProfilePage::emptyText() const
{
    return emptyText_;
}

void SelectHostProfilePage::choose(const HostProfileOption& option)
{
    // Without a takenBy_ callback no profile counts as taken.
    if (const std::optional<QString> taken = takenBy_ ? takenBy_(option.id) : std::nullopt) {
        showAppSnack(this, appL10n().localAgentsProfileTaken(*taken), AppSnackType::info);
        return;
    }
    // Wrapping the option in a QVariant relies on the metatype declared in the header; the caller
    // unpacks it with canConvert and value.
    popModalResult(this, QVariant::fromValue(option));
}
