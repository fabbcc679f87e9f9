/*
 * Keeps one sampled tone per avatar key and saves the whole map as JSON. A request goes from
 * sampleIfNeeded to the detached sample coroutine, then to storeTone, which publishes a changed
 * copy of the map and schedules persist. The running_ set prevents parallel sampling of a key, and
 * the shared alive_ flag tells a late coroutine whether its notifier still exists.
 */
#include "app/core/providers/preferences/avatar_tone_notifier.h"

#include "app/core/providers/platform_providers.h"
#include "platform/json/json.h"
#include "platform/log/logger.h"

#include <cmath>
#include <limits>

namespace {

constexpr Logger avatarToneLog{"prefs.avatar_tones"};

std::optional<int64_t> truncated(const Json& v)
{
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The bound lies below the int64_t maximum of about 9.22e18, so the cast stays in range;
        // NaN and infinities are refused too.
        if (!std::isfinite(d) || std::abs(d) >= 9.0e18) return std::nullopt;
        return static_cast<int64_t>(std::trunc(d));
    }
    return std::nullopt;
}

} // namespace

std::optional<QColor> AvatarTone::color() const
{
    if (argb == 0) return std::nullopt;
    return QColor::fromRgba(argb);
}

// The pointer refers into the map and is valid only until the map changes.
const AvatarTone* AvatarToneMap::find(const QString& key) const
{
    auto it = tones_.constFind(key);
    return it == tones_.constEnd() ? nullptr : &it.value();
}

// None means either an unknown key or a picture without a clear tone; find tells them apart.
std::optional<QColor> AvatarToneMap::color(const QString& key) const
{
    const AvatarTone* tone = find(key);
    return tone ? tone->color() : std::nullopt;
}

// order_ and tones_ must hold the same keys, so a known key leaves its old place first. With limit
// 2 and order a, b, putting a gives b, a; putting c then drops b.
void AvatarToneMap::putNewest(const QString& key, AvatarTone tone, int limit)
{
    if (tones_.contains(key)) order_.removeOne(key);
    order_.push_back(key);
    tones_.insert(key, tone);
    while (order_.size() > limit) tones_.remove(order_.takeFirst());
}

AvatarToneNotifier::AvatarToneNotifier(std::shared_ptr<PreferenceStore> store, AvatarToneMap initial)
    : StateNotifier(std::move(initial)), store_(std::move(store))
{
}

AvatarToneNotifier::~AvatarToneNotifier()
{
    *alive_ = false;
}

// The hash is saved with the tone, so changing the formula makes stored tones look outdated and
// sampled again. "ab" gives 97 * 31 + 98 = 3105; the mask keeps the result non-negative.
int32_t AvatarToneNotifier::stableHash(const QString& text)
{
    uint32_t h = 0;
    for (QChar c : text) h = (h * 31u + c.unicode()) & 0x7FFFFFFFu;
    return static_cast<int32_t>(h);
}

AvatarToneMap AvatarToneNotifier::parseStored(const std::optional<QString>& text)
{
    if (!text || text->isEmpty()) return {};
    try {
        const Json j = Json::parse(json::toStd(*text));
        if (!j.is_object()) return {};
        AvatarToneMap out;
        for (const auto& [key, entry] : j.items()) {
            if (!entry.is_array() || entry.size() < 2) return {};
            const auto argb = truncated(entry[0]);
            const auto hash = truncated(entry[1]);
            if (!argb || !hash) return {};
            // Order of the stored object is the eviction order; no limit on reading.
            out.putNewest(json::toQString(key),
                          AvatarTone{static_cast<uint32_t>(*argb), static_cast<int32_t>(*hash)}, std::numeric_limits<int>::max());
        }
        return out;
    } catch (const std::exception&) {
        return {};
    }
}

Task<AvatarToneMap> AvatarToneNotifier::readInitial(std::shared_ptr<PreferenceStore> store)
{
    std::optional<QString> text;
    try {
        text = store->getString(kKey);
    } catch (const PreferenceStoreError&) {
    }
    co_return parseStored(text);
}

void AvatarToneNotifier::sampleIfNeeded(const QString& key, const QString& address, ToneSource source)
{
    const int32_t hash = stableHash(address);
    // A toneless result with the same hash also returns here, so such a picture is not loaded over
    // and over.
    if (const AvatarTone* known = state().find(key); known && known->sourceHash == hash) return;
    // A new address arriving while the key is being sampled is not queued; a later call has to ask
    // again.
    if (running_.contains(key)) return;
    // Marked before the coroutine starts, because sample removes the mark when it ends, possibly
    // before the call returns.
    running_.insert(key);
    // Runs on by itself; it checks `alive` before touching this notifier again.
    sample(this, alive_, key, hash, std::move(source));
}

// Static and with parameters by value, so the coroutine frame owns all it needs while source is
// pending, even if the notifier is destroyed.
Task<void> AvatarToneNotifier::sample(AvatarToneNotifier* self, std::shared_ptr<bool> alive, QString key,
                                      int32_t hash, ToneSource source)
{
    std::optional<AvatarTone> result;
    try {
        const std::optional<QColor> tone = co_await source();
        result = AvatarTone{tone ? static_cast<uint32_t>(tone->rgba()) : 0u, hash};
    } catch (...) {
        // Unreadable pixels: leave the map so a later build samples again.
    }
    // Must precede any use of self, which may dangle after the await.
    if (!*alive) co_return;
    // Cleared after a failure too, otherwise the key could never be sampled again.
    self->running_.remove(key);
    if (result && !self->disposed()) self->storeTone(key, *result);
}

void AvatarToneNotifier::storeTone(const QString& key, AvatarTone tone)
{
    AvatarToneMap next = state();
    next.putNewest(key, tone, kMaxTones);
    setState(std::move(next));
    persistTimer_ = Clock::current().schedule(kPersistDelayMs, [this] { persist(); });
}

void AvatarToneNotifier::persist()
{
    Json stored = Json::object();
    const AvatarToneMap& map = state();
    for (const QString& key : map.keys()) {
        const AvatarTone* tone = map.find(key);
        // Both numbers are widened to int64_t, so an opaque grey is stored as 4286611584 and not
        // as a negative number.
        stored[json::toStd(key)] = Json::array({static_cast<int64_t>(tone->argb), static_cast<int64_t>(tone->sourceHash)});
    }
    try {
        store_->setString(kKey, json::toQString(stored.dump()));
    } catch (const std::exception& e) {
        // A failed save costs only persistence: the tones stay in memory and the next stored tone
        // schedules another write.
        avatarToneLog.w("avatar tones not saved", e);
    }
}

// The timer's callback holds a bare this, so it must not fire once the notifier is gone.
void AvatarToneNotifier::dispose()
{
    persistTimer_.cancel();
}

const NotifierProvider<AvatarToneNotifier> avatarToneProvider{
    "avatarTone", [](Ref& ref) { return std::make_shared<AvatarToneNotifier>(ref.read(preferenceStoreProvider)); }};
