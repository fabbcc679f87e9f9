#pragma once
// Sampled tones of avatar pictures for the minimal avatar style, remembered with a hash of
// the picture's address so a picture is sampled again only when it changes. At most 512,
// oldest sample evicted first, persisted ("minimal_avatar_tones") 2 s after the last change.
//
//   notifier->sampleIfNeeded(key, url, [url]() -> Task<std::optional<QColor>> { ... });
//   std::optional<QColor> tone = scope.read(avatarToneProvider).color(key);

#include "platform/async/task.h"
#include "platform/prefs/preference_store.h"
#include "platform/state/state.h"
#include "platform/time/clock.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct AvatarTone {
    uint32_t argb = 0;       // 0: the picture had no clear tone
    int32_t sourceHash = 0;  // hash of the picture's address when sampled

    std::optional<QColor> color() const;
    bool operator==(const AvatarTone&) const = default;
};

// Tones by avatar key, oldest first.
class AvatarToneMap {
public:
    const AvatarTone* find(const QString& key) const;
    std::optional<QColor> color(const QString& key) const;
    const QList<QString>& keys() const { return order_; }
    int size() const { return static_cast<int>(order_.size()); }

    // Puts the key at the newest position, then drops the oldest beyond `limit`.
    void putNewest(const QString& key, AvatarTone tone, int limit);

    bool operator==(const AvatarToneMap& other) const { return order_ == other.order_ && tones_ == other.tones_; }

private:
    QList<QString> order_;
    QHash<QString, AvatarTone> tones_;
};

class AvatarToneNotifier : public StateNotifier<AvatarToneMap> {
public:
    static constexpr const char* kKey = "minimal_avatar_tones";
    static constexpr int kMaxTones = 512;
    static constexpr int64_t kPersistDelayMs = 2000;
    // Loads the picture and gives its tone (none when it fails to load or has no clear tone);
    // throws only when the decoded pixels cannot be read.
    using ToneSource = std::function<Task<std::optional<QColor>>()>;

    explicit AvatarToneNotifier(std::shared_ptr<PreferenceStore> store, AvatarToneMap initial = {});
    ~AvatarToneNotifier() override;

    // Empty for a missing key, a text that is no JSON object, or any unreadable entry.
    static Task<AvatarToneMap> readInitial(std::shared_ptr<PreferenceStore> store);
    static AvatarToneMap parseStored(const std::optional<QString>& text);
    // Same on every run: h = (h * 31 + code unit) & 0x7FFFFFFF.
    static int32_t stableHash(const QString& text);

    // Starts one background sampling unless the key's tone is of this address or one runs.
    void sampleIfNeeded(const QString& key, const QString& address, ToneSource source);

protected:
    // Tones sampled in the last 2 s are not written.
    void dispose() override;

private:
    static Task<void> sample(AvatarToneNotifier* self, std::shared_ptr<bool> alive, QString key, int32_t hash,
                             ToneSource source);
    void storeTone(const QString& key, AvatarTone tone);
    void persist();

    std::shared_ptr<PreferenceStore> store_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QSet<QString> running_;
    TimerHandle persistTimer_;
};

extern const NotifierProvider<AvatarToneNotifier> avatarToneProvider;
