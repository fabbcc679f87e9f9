/*
 * Lists the packages of the licence registry and shows the licence texts of a tapped one. Both
 * pages appear at once with a spinner and are filled by a coroutine started at the end of their
 * constructor. Each coroutine holds a share of the page's alive flag, which the destructor sets to
 * false, and checks it after every wait before touching a member. The package page gets its text
 * in small parts, so a long licence does not block the window.
 */
#include "app/features/settings_pages/presentation/open_source_licenses_page.h"

#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/core/widgets/desktop/settings_panel_kit.h"
#include "app/core/widgets/shared/app_loading_view.h"
#include "app/core/widgets/shared/education_block.h"
#include "app/features/settings_pages/presentation/settings_page_body.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"
#include "platform/async/next_turn.h"
#include "platform/log/logger.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

const Logger licensesLog{"settings.licenses"};

QWidget* identityBlock(const std::optional<QString>& versionLabel, const AppPalette& p)
{
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("licenses-identity"));
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(6);
    column->addWidget(new AppBrandIcon(76), 0, Qt::AlignHCenter);
    QFont name = AppTextStyles::titleMedium().font();
    name.setWeight(QFont::DemiBold);
    column->addWidget(settingsText(QStringLiteral("Halvorn"), name, p.textPrimary(), Qt::AlignHCenter));
    // Without a version the line is left out and the others close up.
    if (versionLabel) column->addWidget(settingsText(*versionLabel, AppTextStyles::labelSmall().font(), p.textSecondary(), Qt::AlignHCenter));
    column->addWidget(settingsText(appL10n().aboutCopyright(QString::number(QDate::currentDate().year())), AppTextStyles::labelSmall().font(),
                           p.textTertiary(), Qt::AlignHCenter));
    return block;
}

// A scrolling column; the layout it answers takes the rows.
QVBoxLayout* scrollingColumn(QWidget* page)
{
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 8, 20, 20);
    column->setSpacing(0);
    // This stretch must stay the last item: it keeps short content at the top, and addRow() counts
    // on it.
    column->addStretch(1);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    return column;
}

// Before the closing stretch.
void addRow(QVBoxLayout* column, QWidget* row)
{
    // With only the stretch present the count is 1 and the row goes in at 0; the next goes in at
    // 1, so rows keep the order in which they were added.
    column->insertWidget(column->count() - 1, row);
}

QWidget* smallSpinner()
{
    auto* holder = new QWidget;
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 16, 0, 16);
    row->addStretch(1);
    auto* spinner = new AppLoadingView(20);
    row->addWidget(spinner);
    row->addStretch(1);
    return holder;
}

} // namespace

OpenSourceLicensesPage::OpenSourceLicensesPage(std::optional<QString> versionLabel, LicenseRegistry registry, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("open-source-licenses"));
    list_ = scrollingColumn(this);
    addRow(list_, identityBlock(versionLabel, AppPaletteContext::palette(parent)));
    spinner_ = smallSpinner();
    spinner_->setObjectName(QStringLiteral("licenses-spinner"));
    addRow(list_, spinner_);
    // Comes last because showIndex(), which ends the load, uses both list_ and spinner_.
    fireAndForget("settings.licenses.load", load(std::move(registry)));
}

OpenSourceLicensesPage::~OpenSourceLicensesPage()
{
    *alive_ = false;
}

QList<QWidget*> OpenSourceLicensesPage::packageRows() const
{
    QList<QWidget*> rows;
    // The search also meets action rows that are not packages, so the object name set in
    // showIndex() decides.
    for (PanelActionRow* row : findChildren<PanelActionRow*>())
        if (row->objectName().startsWith(QLatin1String("license-package:"))) rows << row;
    return rows;
}

Task<void> OpenSourceLicensesPage::load(LicenseRegistry registry)
{
    // A copy of the pointer kept in the coroutine: after the wait the page may be gone, and
    // reading alive_ through it would be too late.
    const std::shared_ptr<bool> alive = alive_;
    try {
        const LicenseIndex index = co_await LicenseIndex::load(std::move(registry));
        if (*alive) showIndex(index);
    } catch (const std::exception& e) {
        // The page stays on the identity block and the spinner.
        licensesLog.w("the licence registry could not be read", e);
    }
}

void OpenSourceLicensesPage::showIndex(const LicenseIndex& index)
{
    const AppLocalizations& l = appL10n();
    // Hidden at once, because deleteLater() removes it only when control is back in the event
    // loop; until then it would stand above the new card.
    spinner_->hide();
    spinner_->deleteLater();
    spinner_ = nullptr;
    QList<QWidget*> rows;
    for (const QString& package : index.packages) {
        const QList<LicenseEntry> entries = index.entriesOf(package);
        if (!rows.isEmpty()) rows << new PanelRowDivider();
        QPointer<OpenSourceLicensesPage> self = this;
        auto* row = new PanelActionRow({.title = package, .subtitle = l.aboutLicenseCount(static_cast<int>(entries.size())),
                                        .onTap = [self, package, entries] {
                                            if (!self) return;
                                            // Captures nothing and takes everything as parameters,
                                            // which are copied into the coroutine. Captures would
                                            // live in this local lambda, which is destroyed when
                                            // the tap handler returns, while the sub-page may
                                            // still be open.
                                            auto open = [](QPointer<OpenSourceLicensesPage> page, QString name,
                                                           QList<LicenseEntry> list) -> Task<void> {
                                                if (page) co_await pushModalSubPage(page.data(), new PackageLicensePage(name, list), name);
                                            };
                                            fireAndForget("settings.licenses.package", open(self, package, entries));
                                        }});
        row->setObjectName(QStringLiteral("license-package:") + package);
        rows << row;
    }
    addRow(list_, new PanelCard(rows));
    loaded_ = true;
}

PackageLicensePage::PackageLicensePage(QString package, QList<LicenseEntry> entries, QWidget* parent)
    : QWidget(parent), entries_(std::move(entries))
{
    setObjectName(QStringLiteral("package-license:") + package);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A text document lays out only what is appended, however long the licences grow.
    text_ = new QTextBrowser(this);
    text_->setObjectName(QStringLiteral("license-text"));
    text_->setFrameShape(QFrame::NoFrame);
    // A click on a link in the text must not make the browser load it in place of the licences.
    text_->setOpenLinks(false);
    text_->viewport()->setAutoFillBackground(false);
    text_->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    text_->setFont(AppTextStyles::labelSmall().font());
    text_->document()->setDocumentMargin(20);
    column->addWidget(text_, 1);
    spinner_ = smallSpinner();
    column->addWidget(spinner_);
    fireAndForget("settings.licenses.fill", fill());
}

PackageLicensePage::~PackageLicensePage()
{
    *alive_ = false;
}

Task<void> PackageLicensePage::fill()
{
    const std::shared_ptr<bool> alive = alive_;
    // Loops over its own copy: if the page is destroyed during a wait, entries_ goes with it, but
    // the loop and its current entry stay valid until the check below.
    for (const LicenseEntry& entry : QList<LicenseEntry>(entries_)) {
        // One part per turn: the window paints and answers input in between.
        co_await nextEventLoopTurn();
        if (!*alive) co_return;
        const QList<LicenseParagraph> paragraphs = licenseParagraphs(entry);
        // Were a part 40 paragraphs, an entry of 100 would go in as 40, 40 and 20; mid() stops at
        // the end of the list.
        for (qsizetype from = 0; from < paragraphs.size(); from += kParagraphsPerTurn) {
            // The first part needs no wait of its own, as the loop over the entries has just made
            // one.
            if (from > 0) {
                co_await nextEventLoopTurn();
                if (!*alive) co_return;
            }
            append(paragraphs.mid(from, kParagraphsPerTurn), from == 0);
        }
        // Raised after the entry's last part, so append() still sees 0 throughout the first entry.
        // An entry without paragraphs counts as well.
        ++parsed_;
    }
    done_ = true;
    spinner_->hide();
}

QString PackageLicensePage::shownText() const
{
    // While fill() is still running this gives just the parts added so far.
    return text_->toPlainText();
}

void PackageLicensePage::append(const QList<LicenseParagraph>& paragraphs, bool startsEntry)
{
    const AppPalette& p = AppPaletteContext::palette(this);
    QString html;
    // A rule goes between entries: three entries with text get two. Later parts of the same entry
    // come with startsEntry false and get none.
    if (startsEntry && parsed_ > 0) {
        html += QStringLiteral("<hr style=\"margin-top:%1px; margin-bottom:%1px\"/>").arg(kSeparatorSpace);
        ++separators_;
    }
    for (const LicenseParagraph& paragraph : paragraphs) {
        // Escaped because a licence may contain text such as <year>, which would otherwise be
        // taken for a tag. Below, the text goes in with the last arg() call, so a "%1" inside it
        // is left as it is.
        const QString text = paragraph.text.toHtmlEscaped();
        if (paragraph.centred)
            html += QStringLiteral("<p align=\"center\" style=\"margin-top:16px; margin-bottom:0; font-weight:600; color:%1\">%2</p>")
                        .arg(p.textPrimary().name(), text);
        else
            html += QStringLiteral("<p style=\"margin-top:8px; margin-bottom:0; margin-left:%1px; color:%2\">%3</p>")
                        .arg(kIndent * paragraph.indent)
                        .arg(p.textSecondary().name(), text);
    }
    // Writes through a cursor of its own at the document's end, so the place where the reader has
    // clicked does not decide where the text goes.
    QTextCursor end(text_->document());
    end.movePosition(QTextCursor::End);
    end.insertHtml(html);
}
