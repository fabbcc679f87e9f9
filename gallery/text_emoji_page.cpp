/*
 * Builds a page of Markdown, link, sticker and emoji samples, each section in a titled card on one
 * grid. What the user does in them comes out as "event" lines through textReport: links go to a
 * launcher that only records, and saves only write a line. The constructor installs that launcher
 * and the in-app link listener before it builds the sections. files_ is shared state: collection()
 * writes its pictures there during construction, and the grid supplied by picker() uses one of
 * them later, when the picker asks for it.
 */
#include "gallery/text_emoji_page.h"

#include "app/core/markdown/markdown_layout.h"
#include "app/core/markdown/prose_markdown.h"
#include "app/core/links/deep_link.h"
#include "app/core/stickers/sticker_catalog.h"
#include "app/core/widgets/desktop/emoji_picker.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/link_launcher.h"
#include "app/core/widgets/shared/markdown_editor.h"
#include "app/core/widgets/shared/markdown_prose.h"
#include "app/core/widgets/shared/markdown_text_sheet.h"
#include "app/core/widgets/shared/sticker_views.h"
#include "gallery/gallery_window.h"
#include "platform/async/fire_and_forget.h"
#include "platform/widgets/modal_route.h"

#include <QAbstractTextDocumentLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>
#include <QFileInfo>
#include <QVBoxLayout>

namespace {

void textReport(const QString& line)
{
    GalleryWindow::report("event " + line);
}

// Hands back the same pointer with its own type, so a widget can be named inside the expression
// that creates it. For example, "prose" becomes the object name "gallery.prose".
template <typename W> W* textNamed(W* w, const char* name)
{
    w->setObjectName(QStringLiteral("gallery.") + name);
    return w;
}

// The colours come from context because the new card has no parent yet to take them from. Adding
// body to the layout makes it a child of the card, so the card then owns it.
QWidget* textSection(const QWidget* context, const QString& title, QWidget* body)
{
    auto* card = new QWidget;
    // A plain child widget does not paint its Window colour by itself; without this the surface
    // colour set below would not show.
    card->setAutoFillBackground(true);
    QPalette pal = card->palette();
    pal.setColor(QPalette::Window, AppPaletteContext::palette(context).surface());
    card->setPalette(pal);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);
    auto* heading = new QLabel(title);
    QFont f = AppTextStyles::bodyLarge().font();
    f.setWeight(QFont::DemiBold);
    heading->setFont(f);
    column->addWidget(heading);
    column->addWidget(body);
    return card;
}

// The launcher's system side for the gallery: records instead of opening a browser.
class GalleryUrlLauncher : public UrlLauncherPort {
public:
    // Finishes without suspending and answers true, so the caller carries on as if the address had
    // been opened.
    Task<bool> launchUrl(QUrl url) override
    {
        textReport(QStringLiteral("launched ") + url.toString());
        co_return true;
    }
};

// A chat message laid out with the chat's inline syntaxes; a click reports the target.
class GalleryChatText : public QWidget {
public:
    GalleryChatText(const QString& markdown, QWidget* parent = nullptr) : QWidget(parent)
    {
        style_ = proseMarkdownStyleSheet(AppPaletteContext::palette(parent));
        syntaxes_ = chatInlineSyntaxes(MentionSyntax::forNames({{QStringLiteral("Ann Lee"), QStringLiteral("mention:u-ann")}}), true);
        MarkdownLayoutOptions options;
        // The options hold only a pointer to the list, which is why the list is a member and is
        // filled before the layout runs.
        options.syntaxes = &syntaxes_;
        layOutMarkdown(doc_, markdown, style_, options);
        doc_.setTextWidth(420);
        // The cast drops the fraction of the height, and the 4 extra pixels make up for it: a
        // document 57.6 high gives 57 + 4 = 61. The minimum width matches the wrap width measured
        // above, so a layout does not squeeze the text into more lines than the height allows for.
        setMinimumSize(420, static_cast<int>(doc_.size().height()) + 4);
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // Wraps again to the real width, which may be more than 420 when the layout stretches the
        // widget. Clicks are then looked up in this same wrapping.
        doc_.setTextWidth(width());
        drawMarkdownDocument(painter, doc_, style_);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        // The click position is used as a document position with no offset, so the document must
        // stay drawn from the widget's top left corner. Off a link the anchor is empty and nothing
        // is reported.
        const QString href = doc_.documentLayout()->anchorAt(e->position());
        if (!href.isEmpty()) textReport(QStringLiteral("target ") + href);
    }

private:
    MarkdownStyle style_;
    InlineSyntaxList syntaxes_;
    QTextDocument doc_;
};

const char* kGalleryProse =
    "# Trail crew\n\nWe meet **every Saturday** at the *north gate*.\n\n> Bring water and gloves.\n\n"
    "- Loppers\n- Rakes\n- Snacks\n\n```\nmeet  08:00\nstart 08:30\n```\n\n"
    "Details on [the site](https://example.org/trail) and <b>raw html</b> stays text.";

} // namespace

TextEmojiPage::TextEmojiPage(GalleryWindow* window) : window_(window)
{
    setParent(window);
    setObjectName("textEmojiPage");
    installLinkLauncherPorts(this, {std::make_shared<GalleryUrlLauncher>(), nullptr, nullptr});
    // Passing the page as context ends the connection when the page is destroyed, although the
    // stream lives elsewhere.
    connect(InAppDeepLinks::stream(), &InAppDeepLinkStream::link, this,
            [](const QUrl& u) { textReport(QStringLiteral("inapp ") + u.toString()); });
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(12);
    // The sheet card is the tall one, so it spans rows 0 and 1; the prose card spans rows 1 and 2
    // in the last column.
    grid->addWidget(textSection(this, "Markdown sheet", sheets()), 0, 0, 2, 1);
    grid->addWidget(textSection(this, "Link launcher", launcher()), 0, 1);
    grid->addWidget(textSection(this, "Emoji and sticker picker", picker()), 1, 1);
    grid->addWidget(textSection(this, "Chat text", chatText()), 0, 2);
    grid->addWidget(textSection(this, "Prose view", prose()), 1, 2, 2, 1);
    grid->addWidget(textSection(this, "Stickers", stickers()), 2, 0);
    grid->addWidget(textSection(this, "Collection", collection()), 2, 1);
    // Row 3 holds no card and takes the spare height, which keeps the cards together at the top.
    grid->setRowStretch(3, 1);
}

QWidget* TextEmojiPage::sheets()
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    // Captures nothing and takes the text by value, so the coroutine depends on neither this
    // function's locals nor the closure. The sheets can therefore keep copies of it after sheets()
    // has returned.
    auto saveTo = [](QString text) -> Task<void> {
        textReport(QStringLiteral("sheet saved ") + text);
        co_return;
    };
    auto* open = textNamed(AppButton::primary("Open in a modal", {}, {.size = AppButtonSize::medium}), "openSheetModal");
    open->setOnTap([this, saveTo] {
        // A new sheet is made for each tap, so every opening starts from this text and not from an
        // earlier edit.
        auto* sheet = new MarkdownTextSheet({.initialText = QStringLiteral("## Group description\n\nEdit **me**."),
                                             .title = QStringLiteral("Description"), .maxLength = 120,
                                             .onSave = saveTo, .inModal = true});
        sheet->setMinimumSize(640, 420);
        ModalRoute::open(window_, sheet);
        textReport("sheet modal open");
    });
    column->addWidget(open);
    auto* page = new MarkdownTextSheet({.initialText = QString(), .title = QStringLiteral("Bio"), .maxLength = 120,
                                        .hint = QStringLiteral("Say something about yourself"), .onSave = saveTo,
                                        .inModal = false, .onBack = [] { textReport("sheet back"); }});
    page->setFixedSize(430, 330);
    textNamed(page->editor(), "pageEditor");
    // The save control can be null, and textNamed dereferences what it is given, so it is named
    // only when present.
    if (page->saveControl()) textNamed(page->saveControl(), "pageSave");
    column->addWidget(page);
    auto* locked = new MarkdownTextSheet({.mode = MarkdownTextMode::viewWithLock,
                                          .initialText = QStringLiteral("Only admins can change this."),
                                          .title = QStringLiteral("Rules"),
                                          .lockNote = QStringLiteral("Only group admins can edit the description"),
                                          .inModal = true});
    locked->setFixedSize(430, 150);
    column->addWidget(locked);
    return body;
}

QWidget* TextEmojiPage::prose()
{
    auto* view = textNamed(new MarkdownProseView(QString::fromUtf8(kGalleryProse)), "prose");
    view->setFixedWidth(420);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(view);
    // In Markdown "1)" opens a list only at the start of a line; here it stands in mid-sentence,
    // as a near miss for the parser.
    column->addWidget(new MarkdownProseView(QStringLiteral("Plain text 1) stays as it is.")));
    return body;
}

QWidget* TextEmojiPage::chatText()
{
    // The mention has to match the name registered in GalleryChatText, "Ann Lee", so change both
    // together.
    return textNamed(new GalleryChatText(QStringLiteral(
                         "Hi @Ann Lee, run `/model gpt fast` or /approve allow-once (see https://example.org/docs). "
                         "Paths like /usr/bin and mail x@Ann stay text; `code /deploy` is code."),
                     this),
                     "chatText");
}

QWidget* TextEmojiPage::launcher()
{
    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    struct Case {
        const char* name;
        const char* label;
        const char* link;
    } cases[] = {
        {"linkHttps", "https: opens", "https://example.org"},
        {"linkMail", "mailto: asks", "mailto:team@example.org"},
        {"linkFtp", "ftp: refused", "ftp://x.y/file"},
        {"linkFile", "file: refused", "file:///etc/passwd"},
        {"linkUser", "halvorn user link", "halvorn://u/demo"},
        {"linkNowhere", "halvorn://nowhere", "halvorn://nowhere"},
    };
    int i = 0;
    for (const Case& c : cases) {
        const QString link = QString::fromUtf8(c.link);
        auto* b = textNamed(new AppButton(QString::fromUtf8(c.label), {}, {.kind = AppButtonKind::neutral, .size = AppButtonSize::small}), c.name);
        // The link is copied into the handler, which runs long after the loop variable is gone.
        // fireAndForget logs a failure under the tag, since nothing awaits the launch.
        b->setOnTap([this, link] { fireAndForget("gallery.link", openLinkExternally(this, link)); });
        // Fills two columns row by row: the fourth case, i = 3, lands in row 1, column 1.
        grid->addWidget(b, i / 2, i % 2);
        ++i;
    }
    return body;
}

QWidget* TextEmojiPage::stickers()
{
    auto* body = new QWidget;
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    const StickerPack* pack = StickerCatalog::packById(QStringLiteral("spark"));
    int i = 0;
    for (const StickerDef& def : pack->stickers) {
        grid->addWidget(new StickerView(pack->assetPathOf(def.id), 56), i / 7, i % 7);
        ++i;
    }
    // The loop leaves i at the next free cell, so this view and the glyph after it continue the
    // seven-column flow; index 7, for instance, goes to row 1, column 0.
    grid->addWidget(new StickerView(QStringLiteral("assets/stickers/spark/missing.png"), 56), i / 7, i % 7);
    ++i;
    grid->addWidget(new EmojiGlyphText(QStringLiteral("\U0001F436"), 22), i / 7, i % 7);
    grid->addWidget(new StickerMarkBadge(16), 1, 6);
    return body;
}

QWidget* TextEmojiPage::collection()
{
    QStringList files;
    const QColor tones[] = {QColor(0xFF9F43), QColor(0x54A0FF)};
    for (int i = 0; i < 2; ++i) {
        QImage image(120, 90, QImage::Format_ARGB32);
        image.fill(tones[i]);
        // The names are photo-1.png and photo-2.png. The picker's grid asks for photo-1.png by
        // name, so keep the two in step.
        const QString path = files_.filePath(QStringLiteral("photo-%1.png").arg(i + 1));
        image.save(path);
        files << path;
    }
    // This path is listed but no picture is written to it, which gives the grid an entry whose
    // file is absent.
    files << files_.filePath(QStringLiteral("deleted.png"));
    // Reports only the file name, because the temporary directory's path differs from run to run.
    auto* grid = new CollectedStickerGrid({.files = files,
                                           .onSend = [](const QString& f) { textReport(QStringLiteral("send ") + QFileInfo(f).fileName()); },
                                           .onOpenSettings = [](QPoint) { textReport("collection settings"); },
                                           .columns = 4,
                                           .cellSize = 72});
    return textNamed(grid, "collection");
}

QWidget* TextEmojiPage::picker()
{
    auto* open = textNamed(AppButton::primary("Open the picker", {}, {.size = AppButtonSize::medium}), "openPicker");
    open->setOnTap([this, open] {
        EmojiPickerOptions options;
        options.frequentEmojis = {QStringLiteral("👍"), QStringLiteral("🐶"), QStringLiteral("🎉")};
        options.onSticker = [](const StickerPack& p, const StickerDef& d) { textReport(QStringLiteral("sticker ") + p.id + u'.' + d.id); };
        // A plain pointer is enough here: the directory is a member of the page, which also owns
        // the button that starts the picker.
        QTemporaryDir* files = &files_;
        options.collectedGridBuilder = [files](int columns) {
            return new CollectedStickerGrid({.files = {files->filePath(QStringLiteral("photo-1.png"))}, .columns = columns, .cellSize = 96});
        };
        // Everything the coroutine needs comes in as parameters, which live in its frame. The
        // closure itself is a local of the tap handler and is gone while the picker is still open,
        // so a capture read after the co_await would dangle.
        auto run = [](QWidget* ctx, QPoint anchor, EmojiPickerOptions o) -> Task<void> {
            textReport("picker open");
            // The callback captures nothing, so it has no destructor work to repeat under the GCC
            // 12 problem described in task.h. A callback that captures a QString or similar must
            // be named in its own statement first.
            co_await showDesktopEmojiPicker(ctx, anchor, [](QString e) { textReport(QStringLiteral("emoji ") + e); }, std::move(o));
            textReport("picker closed");
        };
        // The anchor is the button's bottom left corner in screen coordinates, taken at the moment
        // of the tap.
        fireAndForget("gallery.picker", run(this, open->mapToGlobal(open->rect().bottomLeft()), std::move(options)));
    });
    return open;
}
