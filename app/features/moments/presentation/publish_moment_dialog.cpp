/*
 * Gathers a moment's text and pictures in a sheet and hands them to the feed. Picked pictures are
 * uploaded at once, and images_ holds the resulting addresses; the thumbnails are rebuilt from
 * that list after each change. Text and picture changes both end in syncPost, which decides
 * whether the post button can be pressed. Picking and posting run as coroutines that may outlast
 * the sheet, so they hold the body weakly and check it after each wait before touching it. A
 * successful post closes the sheet, while a refused one unlocks it with its contents intact.
 */
#include "app/features/moments/presentation/publish_moment_dialog.h"

#include "app/core/files/last_pick_directory.h"
#include "app/core/l10n_values/localized_values.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/providers/file_upload_provider.h"
#include "app/core/widgets/desktop/desktop_modal_sheet.h"
#include "app/core/widgets/shared/app_button.h"
#include "app/core/widgets/shared/app_snack.h"
#include "app/core/widgets/shared/avatar_upload_flow.h"
#include "app/core/shell/app_palette_context.h"
#include "app/core/widgets/shared/kit_look.h"
#include "app/features/moments/logic/moment_feed_notifier.h"
#include "app/features/moments/presentation/moment_media_views.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/fire_and_forget.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QTimer>

const QStringList& momentImagePatterns()
{
    // Built on the first call and shared afterwards, so the returned reference stays valid for the
    // life of the program.
    static const QStringList patterns{QStringLiteral("*.png"), QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                                      QStringLiteral("*.gif"), QStringLiteral("*.webp"), QStringLiteral("*.bmp")};
    return patterns;
}

// Walks grapheme boundaries instead of counting QChars, so an emoji or a letter with combining
// marks counts as one and is not cut in half. A max of at least 1 is expected.
QString clipMomentText(const QString& text, int max)
{
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (graphemes.toNextBoundary() >= 0) {
        // With max 3, "abcd" stops at position 3 and gives "abc", while "abc" stops at its own end
        // and comes back whole. Shorter or empty text runs out of boundaries first and is returned
        // below.
        if (++count == max) {
            const qsizetype end = graphemes.position();
            return end < text.size() ? text.left(end) : text;
        }
    }
    return text;
}

namespace {

class RemoveThumbButton : public QAbstractButton {
public:
    explicit RemoveThumbButton(QWidget* parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("moment-thumb-remove"));
        setFixedSize(20, 20);
        setCursor(Qt::PointingHandCursor);
        // Makes Qt send the hover events that event() turns into repaints; the darker disc under
        // the mouse depends on them.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The disc lies on a picture, so it uses translucent black rather than a palette colour,
        // with alpha rising from 130 to 200 under the mouse.
        p.setBrush(QColor(0, 0, 0, underMouse() ? 200 : 130));
        p.drawEllipse(rect());
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7, 7), QPointF(13, 13));
        p.drawLine(QPointF(13, 7), QPointF(7, 13));
    }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QAbstractButton::event(e);
    }
};

// The thumbnails, wrapping onto new rows.
class ThumbsCard : public QWidget {
public:
    explicit ThumbsCard(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("moment-images-card"));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Counts all children, so nothing but thumbnails may be parented to this card; a helper
        // object would reserve room for a square that place() never fills.
        return wrapSquaresHeight(static_cast<int>(children().size()), width, kMomentThumb, kMomentThumbGap);
    }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }
    // Has to be called after thumbnails are added or removed, since that alone brings no resize
    // event.
    void place()
    {
        QList<QWidget*> thumbs = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        const QList<QPoint> at = wrapSquares(static_cast<int>(thumbs.size()), width(), kMomentThumb, kMomentThumbGap);
        for (int i = 0; i < thumbs.size(); ++i) thumbs.at(i)->setGeometry(QRect(at.at(i), QSize(kMomentThumb, kMomentThumb)));
        // The number of rows may have changed, so the surrounding layout is told to ask for the
        // height again.
        updateGeometry();
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
};

} // namespace

PublishMomentBody::PublishMomentBody(ProviderContainer& scope, QWidget* parent) : QWidget(parent), scope_(scope)
{
    setObjectName(QStringLiteral("publish-moment"));
    const AppLocalizations& l = appL10n();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(12);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(12);
    text_ = new QPlainTextEdit(content);
    text_->setObjectName(QStringLiteral("publish-moment-text-desktop"));
    text_->setFrameShape(QFrame::NoFrame);
    text_->setPlaceholderText(l.momentsTextHint());
    text_->setFont(AppTextStyles::bodyLarge().font());
    const int line = text_->fontMetrics().lineSpacing();
    // Between five and ten lines tall, with 12 extra pixels: a line spacing of 20 gives 112 to
    // 212. Longer text scrolls inside the field.
    text_->setMinimumHeight(5 * line + 12);
    text_->setMaximumHeight(10 * line + 12);
    connect(text_, &QPlainTextEdit::textChanged, this, [this] {
        const QString all = text_->toPlainText();
        const QString kept = clipMomentText(all);
        // Clipping can only drop the tail, so comparing lengths is enough to tell whether anything
        // was cut.
        if (kept.size() != all.size()) {
            // Without the blocker, setPlainText would emit textChanged and enter this handler
            // again.
            const QSignalBlocker quiet(text_);
            text_->setPlainText(kept);
            // Replacing the text puts the cursor at the start, so it is moved to the end, wherever
            // the typing was.
            text_->moveCursor(QTextCursor::End);
        }
        syncPost();
    });
    contentColumn->addWidget(text_);
    imagesCard_ = new ThumbsCard(content);
    contentColumn->addWidget(imagesCard_);
    contentColumn->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    auto* bar = new QHBoxLayout();
    addImage_ = AppButton::ghost(l.momentsAddImage(), [this] { pickImage(); });
    addImage_->setObjectName(QStringLiteral("publish-moment-add-image"));
    bar->addWidget(addImage_);
    bar->addStretch(1);
    post_ = AppButton::primary(l.momentsPublish(), [this] { publish(); }, {.size = AppButtonSize::medium});
    post_->setObjectName(QStringLiteral("publish-moment-post"));
    bar->addWidget(post_);
    column->addLayout(bar);
    // Must come after post_ is created, because syncImages finishes in syncPost. With no pictures
    // yet, it also hides the empty card.
    syncImages();
    syncPost();
    // The field takes the focus once the sheet has shown.
    QTimer::singleShot(0, this, [this] { QTimer::singleShot(0, this, [this] { text_->setFocus(Qt::OtherFocusReason); }); });
}

PublishMomentBody::~PublishMomentBody() = default;

bool PublishMomentBody::hasContent() const
{
    // Text made of spaces and line breaks alone does not count, in line with the trimming done
    // before posting.
    return !text_->toPlainText().trimmed().isEmpty() || !images_.isEmpty();
}

void PublishMomentBody::syncPost()
{
    post_->setLoading(publishing_);
    post_->setEnabled(hasContent() && !publishing_);
}

// Rebuilds the whole row from images_, so thumbs_ and images_ keep the same length and order.
void PublishMomentBody::syncImages()
{
    for (QWidget* thumb : thumbs_) delete thumb;
    thumbs_.clear();
    for (const QString& url : images_) {
        auto* thumb = new QWidget(imagesCard_);
        thumb->setObjectName(QStringLiteral("moment-thumb"));
        auto* image = new MomentImageView(scope_, url, MomentImageView::Shape::cell, {}, thumb, kMomentThumb);
        image->move(0, 0);
        auto* remove = new RemoveThumbButton(thumb);
        // 80 - 20 - 4 puts the button at x 56, leaving 4 pixels to the right edge and the same
        // above.
        remove->move(kMomentThumb - 20 - 4, 4);
        connect(remove, &QAbstractButton::clicked, this, [this, url] { removeImage(url); });
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        thumb->show();
        thumbs_.append(thumb);
    }
    static_cast<ThumbsCard*>(imagesCard_)->place();
    // A hidden widget takes no room in the layout, so an empty card leaves no gap under the text.
    imagesCard_->setVisible(!images_.isEmpty());
    syncPost();
}

void PublishMomentBody::removeImage(const QString& url)
{
    // If the same address is listed twice, the first entry goes and the other stays; an unknown
    // address changes nothing.
    const qsizetype at = images_.indexOf(url);
    if (at < 0) return;
    images_.removeAt(at);
    syncImages();
}

void PublishMomentBody::pickImage()
{
    // The lambda captures nothing and takes its values as parameters, which are copied into the
    // coroutine's frame. Captures would be lost with the lambda object when this method returns,
    // while the coroutine is still waiting.
    auto run = [](QPointer<PublishMomentBody> self, ProviderContainer* scope) -> Task<void> {
        try {
            // The chat composer's folder memory: the same pictures are often sent and posted.
            const LastPickDirectory folder(scope->read(preferenceStoreProvider), LastPickDirectory::attachments);
            ImagePickOptions options{.startFolder = folder.read(), .patterns = momentImagePatterns()};
            // The leading :: reaches the free function; the plain name would find this class's own
            // method.
            const std::optional<PickedImage> picked = co_await ::pickImage(self, std::move(options));
            if (!picked || !self) co_return;
            // Remembered before the upload, so the next pick starts in this folder even if the
            // upload fails.
            folder.remember(picked->path);
            const QString url = co_await scope->read(fileUploadProvider.notifier)->uploadRaw(picked->bytes, picked->name);
            if (!self) co_return;
            // Reached only after a finished upload, so a failed one leaves the list as it was and
            // shows a message.
            self->images_.append(url);
            self->syncImages();
        } catch (...) {
            if (self)
                showAppSnack(self, appL10n().momentsImageUploadFailed(humanError(std::current_exception())), AppSnackType::error);
        }
    };
    fireAndForget("moments.publish.pick", run(this, &scope_));
}

void PublishMomentBody::publish()
{
    // Checked here as well as on the button, since this method can be called directly; a second
    // call during a running post is ignored.
    if (!hasContent() || publishing_) return;
    publishing_ = true;
    syncPost();
    auto run = [](QPointer<PublishMomentBody> self, std::shared_ptr<MomentFeedNotifier> feed, QString text, QStringList images) -> Task<void> {
        const bool ok = co_await feed->publish(text, images);
        if (!self) co_return;
        if (ok) {
            // publishing_ stays true on this path, so the closing sheet cannot send the same
            // moment again.
            if (DesktopModalSheet* sheet = DesktopModalSheet::of(self)) sheet->closeWith();
            co_return;
        }
        self->publishing_ = false;
        self->syncPost();
        showAppSnack(self, appL10n().momentsPublishFailed(), AppSnackType::error);
    };
    // The text and list are copied as they stand now, so later edits do not reach this post. The
    // shared pointer keeps the notifier alive even if the sheet goes first.
    fireAndForget("moments.publish", run(this, scope_.read(momentFeedProvider.notifier), text_->toPlainText().trimmed(), images_));
}

// The body keeps a reference to scope, which therefore has to outlive the sheet. The task carries
// no result, so a caller cannot tell from it whether a moment was posted.
Task<void> showPublishMomentDialog(QWidget* context, ProviderContainer& scope)
{
    co_await DesktopModalSheet::show(context, new PublishMomentBody(scope), appL10n().momentsPublish());
}
