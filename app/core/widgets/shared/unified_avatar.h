#pragma once
// The round avatar of every person and agent: a photo from the image cache (no fade-in), or a
// monogram in the minimal style, greyed with a minus badge for deleted accounts and with a
// presence dot when a user id is given. The painting stands alone so list delegates draw the
// same avatar as the widget.
//
//   auto* a = new UnifiedAvatar(scope, {.name = "Ada", .size = 40, .presenceUserId = id, .avatarUrl = url});
//   UnifiedAvatar::paint(painter, rect, options, state);  // in a delegate

#include "app/core/theme/app_palette.h"
#include "app/core/theme/brightness.h"
#include "app/core/theme/group_avatar_layout.h"
#include "app/core/widgets/shared/kit_motion.h"
#ifndef Q_MOC_RUN // moc cannot parse the concepts these use
#include "platform/async/task.h"
#include "platform/state/state.h"
#endif

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class NetworkImageCache;

struct UnifiedAvatarOptions {
    QString name;             // empty is drawn and keyed as "?"
    bool agent = false;       // the fallback is the robot
    int size = 40;            // diameter in logical pixels
    QString presenceUserId;   // a dot when not empty
    QString avatarUrl;        // relative paths resolve against the file origin
    bool gone = false;        // a deleted account
    bool minimalAllowed = true;
    QString toneKey;          // usually the user id
    bool ring = false;        // an accent ring in the minimal style
    bool operator==(const UnifiedAvatarOptions&) const = default;
};

// What the watched app-wide state says at the moment of painting.
struct AvatarPaintState {
    const AppPalette* palette = &AppPalette::light();
    Brightness brightness = Brightness::light;
    bool minimalPreference = false;
    std::optional<QColor> tone;
    std::optional<bool> online; // none: no presence known yet (drawn offline)
    QImage photo;               // null while loading or on error
};

class UnifiedAvatar : public QWidget {
    Q_OBJECT
public:
    UnifiedAvatar(ProviderContainer& scope, UnifiedAvatarOptions options, QWidget* parent = nullptr);
    ~UnifiedAvatar() override;

    // The decode size: the size raised to the bucket 56 or 96 (larger sizes stand), times the ratio.
    static int decodeTargetPx(double size, double devicePixelRatio);
    // For a painted row: the photo decoded at the shown size if the cache has it; otherwise it is
    // asked for once (remembered in `requested`) and nothing is drawn yet.
    static QImage warmOrPrefetch(NetworkImageCache* cache, QSet<QString>& requested, const QString& url, double size,
                                 double devicePixelRatio);
    // Prefetches a picture into the same cache entry the view reads (the stored copy at scale 1).
    static void warmProvider(NetworkImageCache& cache, const QString& fileReference);
    static bool minimalFor(const UnifiedAvatarOptions& options, bool minimalPreference);
    static void paint(QPainter& painter, const QRectF& box, const UnifiedAvatarOptions& options, const AvatarPaintState& state);
    // The picture in shades of grey (luminance 0.2126, 0.7152, 0.0722), alpha kept.
    static QImage greyed(const QImage& image);

    const UnifiedAvatarOptions& options() const { return options_; }
    void setOptions(UnifiedAvatarOptions options);
    const AvatarPaintState& paintState() const { return state_; }
    bool minimal() const { return minimalFor(options_, state_.minimalPreference); }
    bool showsPhoto() const { return !minimal() && !state_.photo.isNull(); }
    bool showsPresenceDot() const { return !options_.presenceUserId.isEmpty() && !options_.gone; }
    QString accessibleText() const;

    QSize sizeHint() const override { return {options_.size, options_.size}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    void watch();
    void loadPhoto();
    static Task<void> fetchPhoto(QPointer<UnifiedAvatar> self, std::shared_ptr<NetworkImageCache> cache,
                                 std::shared_ptr<int> generation, int token, QString url, int px);

    ProviderContainer& scope_;
    UnifiedAvatarOptions options_;
    AvatarPaintState state_;
    std::shared_ptr<NetworkImageCache> cache_;
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
    ProviderSubscription minimalSub_;
    ProviderSubscription toneSub_;
    ProviderSubscription presenceSub_;
};

// The online dot (or the "Online" / "Last seen" line) of one user.
class PresenceIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kColorMs = 220;
    PresenceIndicator(ProviderContainer& scope, QString userId, bool dotMode = true, int diameter = 10,
                      bool bordered = false, QWidget* parent = nullptr);
    bool online() const { return online_; }
    QString text() const;
    // Draws a dot of the diameter at the centre of `box`, mixing offline into online by `onlineAmount`.
    static void paintDot(QPainter& painter, const QRectF& box, const AppPalette& palette, double onlineAmount, bool bordered);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void apply(const struct Presence& presence);

    QString userId_;
    bool dotMode_;
    int diameter_;
    bool bordered_;
    bool online_ = false;
    std::optional<QDateTime> lastSeen_;
    KitTween onlineAmount_;
    ProviderSubscription sub_;
};

// The notes-to-self avatar: a note glyph on the muted fill, or on the "self-note" monogram pair.
class SelfNoteAvatar : public QWidget {
    Q_OBJECT
public:
    SelfNoteAvatar(ProviderContainer& scope, int size, QWidget* parent = nullptr);
    static void paint(QPainter& painter, const QRectF& box, const AppPalette& palette, Brightness brightness, bool minimal);
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int size_;
    bool minimal_ = false;
    ProviderSubscription sub_;
};


// A group's avatar: its own picture, else the composed member picture, else the group glyph;
// a square with corners of 0.24 x size.
class GroupChatListAvatar : public QWidget {
    Q_OBJECT
public:
    GroupChatListAvatar(ProviderContainer& scope, QString groupId, int size, bool minimalAllowed = true,
                        QWidget* parent = nullptr);
    bool showsPicture() const { return !picture_.isNull(); }
    QSize sizeHint() const override { return {size_, size_}; }
    // The rounded square: the picture covering it, or the group glyph on the muted fill.
    static void paint(QPainter& painter, const QRectF& box, const AppPalette& palette, const QImage& picture);
    // A composed file decoded as the view shows it (round(3 x size) both ways); null when unreadable.
    static QImage composedPicture(const QString& file, int size);

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* event) override;

private:
    // Follows the group's sources for the brightness shown now and the style.
    void watch();
    void reload();
    static Task<void> fetchPicture(QPointer<GroupChatListAvatar> self, std::shared_ptr<NetworkImageCache> cache,
                                   std::shared_ptr<int> generation, int token, QString url, int px);

    ProviderContainer& scope_;
    QString groupId_;
    int size_;
    bool minimalAllowed_;
    bool minimal_ = false;
    std::optional<Brightness> watched_;
    QString url_;
    QString file_;
    QImage picture_;
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
    ProviderSubscription sub_;
    std::vector<ProviderSubscription> sources_;
};

// The composed pictures of the groups a list shows, each followed from the first time a row
// asks for it; `changed` runs when one arrives or changes.
class GroupPictures {
public:
    GroupPictures(ProviderContainer& scope, int size, std::function<void()> changed);
    QImage picture(const QString& groupId, Brightness brightness, bool minimal);

private:
    struct Watch {
        std::vector<ProviderSubscription> subs;
        QString file;
        QImage picture;
    };
    ProviderContainer& scope_;
    int size_;
    std::function<void()> changed_;
    QHash<QString, std::shared_ptr<Watch>> watches_;
};

// Laid over an avatar while its new picture uploads: a translucent box with a spinner.
class AvatarUploadingOverlay : public QWidget {
    Q_OBJECT
public:
    AvatarUploadingOverlay(int size, std::optional<double> borderRadius = std::nullopt, QWidget* parent = nullptr);
    bool round() const { return !radius_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int size_;
    std::optional<double> radius_;
    TimerHandle frames_;
};
