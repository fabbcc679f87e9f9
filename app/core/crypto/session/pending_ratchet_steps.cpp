/*
 * Tracks, per session, the ratchet steps of opened messages until their state and their messages
 * are stored. add() appends a step and joins it to the session's view: the newest state, the keys
 * derived but not yet used, and the stored keys already used. shareFor() picks what has to be
 * saved along with a set of messages, and saved() then takes those steps out of the view. A step
 * whose state is saved before its message is parked: it loses its secrets but can still be found
 * by position. Steps stay in ascending id order, which the binary searches rely on.
 */
#include "app/core/crypto/session/pending_ratchet_steps.h"

#include "app/core/crypto/primitives/secret_bytes.h"

#include <algorithm>

namespace {
// Parked steps only wait for their message; beyond this the oldest are forgotten (their kept
// keys stay on disk until the store trims them).
constexpr size_t kMaxParkedPerSession = 10'000;

// Id, position and the parked flag stay, so the step can still be found for its message. Copies
// handed out in a Share keep their bytes, since a wipe overwrites only what an array owns alone.
void forgetSecrets(PendingRatchetSteps::Step& step)
{
    if (step.stateAfter) step.stateAfter->wipeSecrets();
    step.stateAfter.reset();
    for (auto& k : step.derived) secret::wipe(k.key);
    step.derived.clear();
    if (step.ownKey) secret::wipe(*step.ownKey);
    step.ownKey.reset();
}
// Whether `later` is `earlier` with only its receive progress moved on, along the same chain.
bool receivedOnlyFrom(const RatchetState& earlier, const RatchetState& later)
{
    // The receive chain key and count are copied over and all else must then match. Moving from
    // receivingCount 4 to 7 passes; a new peer ratchet key, a send or a changed bootstrap does
    // not. Without a peer key there is no chain to compare, so the answer is no.
    if (earlier.peerRatchetPublicKey.isEmpty() || later.receivingCount < earlier.receivingCount) return false;
    RatchetState moved = earlier;
    moved.receivingChainKey = later.receivingChainKey;
    moved.receivingCount = later.receivingCount;
    return moved == later;
}

// `sent` with the receive progress of `received`.
RatchetState withReceiveOf(const RatchetState& sent, const RatchetState& received)
{
    RatchetState out = sent;
    out.receivingChainKey = received.receivingChainKey;
    out.receivingCount = received.receivingCount;
    return out;
}
} // namespace

bool PendingRatchetSteps::Share::isStored(int64_t id) const
{
    // In id order, as shareFor makes it.
    const auto at = std::lower_bound(stored.begin(), stored.end(), id, [](const Step& s, int64_t v) { return s.id < v; });
    return at != stored.end() && at->id == id;
}

// None when the session is unknown, and also when none of its unsaved steps carries a state.
std::optional<RatchetState> PendingRatchetSteps::newestState(const SessionId& id) const
{
    const auto it = sessions_.constFind(sessionKey(id));
    return it == sessions_.constEnd() ? std::nullopt : it->state;
}

// Finds only keys that no later step has used, because join() takes a used key out of `derived`.
std::optional<QByteArray> PendingRatchetSteps::derivedKey(const SessionId& id, const QString& chainKeyId, int64_t n) const
{
    const auto it = sessions_.constFind(sessionKey(id));
    if (it == sessions_.constEnd()) return std::nullopt;
    const auto key = it->derived.constFind(positionKey(chainKeyId, n));
    if (key == it->derived.constEnd()) return std::nullopt;
    return key->key;
}

// True while the step that used the key is still unsaved, which tells a second copy of that
// message from a first one.
bool PendingRatchetSteps::usedStoredKey(const SessionId& id, const QString& chainKeyId, int64_t n) const
{
    const auto it = sessions_.constFind(sessionKey(id));
    return it != sessions_.constEnd() && it->usedStored.contains(positionKey(chainKeyId, n));
}

int64_t PendingRatchetSteps::add(Step step)
{
    // Ids only grow and steps go in at the back, which keeps `steps` sorted. A second step at the
    // same position takes over the index entry.
    step.id = nextId_++;
    step.parked = false;
    Session& s = sessions_[sessionKey(step.session)];
    s.join(step);
    s.byPosition.insert(positionKey(step.chainKeyId, step.messageIndex), step.id);
    const int64_t id = step.id;
    s.steps.push_back(std::move(step));
    return id;
}

// A state builds on the steps before it, so a share holds each unsaved step up to the newest one
// asked for. With steps 5 to 8 unsaved and a reference to 7, `unsaved` is 5, 6, 7 and `stored` is
// 7, while 8 waits. A parked step can appear in `stored` but not in `unsaved`. References without
// a step are skipped.
std::vector<PendingRatchetSteps::Share> PendingRatchetSteps::shareFor(const std::vector<RatchetStepRef>& refs) const
{
    QHash<SessionId, QSet<int64_t>> storedBySession;
    for (const RatchetStepRef& ref : refs) {
        const SessionId key{ref.peerUserId, ref.peerDeviceId};
        const auto s = sessions_.constFind(key);
        if (s == sessions_.constEnd()) continue;
        const auto id = s->byPosition.constFind(positionKey(ref.chainKeyId, ref.messageIndex));
        if (id != s->byPosition.constEnd()) storedBySession[key].insert(*id);
    }
    std::vector<Share> shares;
    for (auto it = storedBySession.constBegin(); it != storedBySession.constEnd(); ++it) {
        const Session& s = *sessions_.constFind(it.key());
        const int64_t newest = *std::max_element(it->begin(), it->end());
        Share share;
        share.session = s.steps.front().session;
        for (const Step& step : s.steps) {
            if (step.id > newest) break;
            if (!step.parked) share.unsaved.push_back(step);
            if (it->contains(step.id)) share.stored.push_back(step);
        }
        shares.push_back(std::move(share));
    }
    return shares;
}

std::vector<PendingRatchetSteps::Step> PendingRatchetSteps::unsavedOf(const SessionId& id) const
{
    std::vector<Step> out;
    const auto it = sessions_.constFind(sessionKey(id));
    if (it == sessions_.constEnd()) return out;
    for (const Step& step : it->steps)
        if (!step.parked) out.push_back(step);
    return out;
}

size_t PendingRatchetSteps::unsavedCount(const SessionId& id) const
{
    const auto it = sessions_.constFind(sessionKey(id));
    if (it == sessions_.constEnd()) return 0;
    return it->unsaved;
}

// Continuing that example, 5, 6 and 7 are parked and 7 is removed, while 5 and 6 wait for their
// messages. Steps added since shareFor() are in neither set and stay unsaved.
void PendingRatchetSteps::saved(const std::vector<Share>& shares)
{
    for (const Share& share : shares) {
        auto it = sessions_.find(sessionKey(share.session));
        if (it == sessions_.end()) continue;
        QSet<int64_t> stored;
        QSet<int64_t> savedWith;
        for (const Step& step : share.stored) {
            stored.insert(step.id);
            savedWith.insert(step.id);
        }
        for (const Step& step : share.unsaved) savedWith.insert(step.id);
        // Saved with a later state: parked until their own messages are stored.
        it->park(savedWith);
        it->remove(stored);
        if (it->steps.empty()) sessions_.erase(it);
    }
}

// For steps whose results were saved without their messages. The empty remove() takes out no step
// by id; it only trims parked steps beyond the limit.
void PendingRatchetSteps::parked(const SessionId& id, const std::vector<Step>& steps)
{
    auto it = sessions_.find(sessionKey(id));
    if (it == sessions_.end()) return;
    QSet<int64_t> ids;
    for (const Step& step : steps) ids.insert(step.id);
    it->park(ids);
    it->remove({});
    if (it->steps.empty()) sessions_.erase(it);
}

// Each unsaved state is compared with `saved` itself. A step without a state passes, but one that
// used a one-time prekey does not, and with nothing unsaved the answer is false.
bool PendingRatchetSteps::onlyReceivedSince(const SessionId& id, const RatchetState& saved) const
{
    const auto it = sessions_.constFind(sessionKey(id));
    if (it == sessions_.constEnd() || it->unsaved == 0) return false;
    for (const Step& step : it->steps) {
        if (step.parked) continue;
        if (step.oneTimePrekeyId) return false;
        if (step.stateAfter && !receivedOnlyFrom(saved, *step.stateAfter)) return false;
    }
    return true;
}

// Carries a send into the unsaved states; otherwise saving one of them later would put the sending
// chain back to before the send. If `sent` has sendingCount 6 and two steps have receivingCount 3
// and 4, they become 6/3 and 6/4. Only the receive key and count are kept from a step, so `sent`
// must be on the same receiving chain.
void PendingRatchetSteps::tookSend(const SessionId& id, const RatchetState& sent)
{
    const auto it = sessions_.find(sessionKey(id));
    if (it == sessions_.end()) return;
    for (Step& step : it->steps) {
        if (step.parked || !step.stateAfter) continue;
        RatchetState moved = withReceiveOf(sent, *step.stateAfter);
        step.stateAfter->wipeSecrets();
        step.stateAfter = std::move(moved);
    }
    if (it->state) {
        RatchetState moved = withReceiveOf(sent, *it->state);
        it->state->wipeSecrets();
        it->state = std::move(moved);
    }
}

PendingRatchetSteps::Step* PendingRatchetSteps::Session::find(int64_t id)
{
    const auto at = std::lower_bound(steps.begin(), steps.end(), id, [](const Step& s, int64_t v) { return s.id < v; });
    return at != steps.end() && at->id == id ? &*at : nullptr;
}

void PendingRatchetSteps::Session::join(const Step& step)
{
    // A kept key comes either from an unsaved step or from the store. If step 4 derived the key
    // for message 3 and step 9 opens that message, the key moves from `derived` to `taken` as {4,
    // 9}, so that park() can undo either side. Otherwise it is noted in `usedStored`.
    if (step.usedKeptKey) {
        const Position position = positionKey(step.chainKeyId, step.messageIndex);
        const auto d = derived.find(position);
        if (d != derived.end()) {
            taken.insert(position, Taken{d->from, step.id});
            derived.erase(d);
        } else {
            usedStored.insert(position, step.id);
        }
    }
    for (const KeptKey& k : step.derived) derived.insert(positionKey(k.chainKeyId, k.messageIndex), Derived{k.key, step.id});
    if (step.stateAfter) {
        state = step.stateAfter;
        stateFrom = step.id;
        withState += 1;
    }
    unsaved += 1;
}

// Steps already parked are skipped, so the counters change once per step. The collected pointers
// hold because `steps` is not resized here.
void PendingRatchetSteps::Session::park(const QSet<int64_t>& ids)
{
    std::vector<Step*> leaving;
    for (int64_t id : ids)
        if (Step* step = find(id); step && !step->parked) leaving.push_back(step);
    if (leaving.empty()) return;
    // Each step takes back what it added, as if the view were made again from the steps that stay.
    for (Step* step : leaving) {
        for (const KeptKey& k : step->derived) {
            const Position position = positionKey(k.chainKeyId, k.messageIndex);
            if (const auto d = derived.find(position); d != derived.end() && d->from == step->id) {
                derived.erase(d); // on disk with the state now
            } else if (const auto t = taken.find(position); t != taken.end() && t->from == step->id) {
                // On disk now, and already used by a step that stays unsaved.
                const int64_t by = t->by;
                taken.erase(t);
                if (!ids.contains(by)) usedStored.insert(position, by);
            }
        }
        if (step->usedKeptKey) {
            const Position position = positionKey(step->chainKeyId, step->messageIndex);
            if (const auto u = usedStored.find(position); u != usedStored.end() && *u == step->id) {
                usedStored.erase(u);
            } else if (const auto t = taken.find(position); t != taken.end() && t->by == step->id) {
                // The key it took goes back to the unsaved step that derived it.
                const int64_t from = t->from;
                taken.erase(t);
                const Step* origin = ids.contains(from) ? nullptr : find(from);
                if (origin && !origin->parked)
                    for (const KeptKey& k : origin->derived)
                        if (k.chainKeyId == step->chainKeyId && k.messageIndex == step->messageIndex)
                            derived.insert(position, Derived{k.key, from});
            }
        }
        if (step->stateAfter) withState -= 1;
        unsaved -= 1;
        parkedCount += 1;
        step->parked = true;
    }
    // The view falls back to the newest unsaved state: with 5, 6 and 7 unsaved, parking 7 brings
    // back the state of 6, while parking 5 changes nothing. `withState` spares a walk over parked
    // steps when no state is left.
    if (state && ids.contains(stateFrom)) {
        state.reset();
        stateFrom = 0;
        for (auto it = steps.rbegin(); withState > 0 && it != steps.rend(); ++it) {
            if (it->parked || !it->stateAfter) continue;
            state = it->stateAfter;
            stateFrom = it->id;
            break;
        }
    }
    // Comes after the view has dropped its copies, because a buffer that is still shared would not
    // be overwritten. The count of states above also reads stateAfter, which this resets.
    for (Step* step : leaving) forgetSecrets(*step);
}

void PendingRatchetSteps::Session::remove(const QSet<int64_t>& ids)
{
    park(ids); // none of the view may go with them
    // Every step has a position of its own unless a message was opened twice; only then is the
    // index rebuilt from the steps that stay, otherwise the leaving steps' entries go.
    const bool ownPositions = size_t(byPosition.size()) == steps.size();
    const auto leave = [this, ownPositions](Step& step) {
        if (ownPositions) byPosition.remove(positionKey(step.chainKeyId, step.messageIndex));
        parkedCount -= 1;
        forgetSecrets(step);
    };
    if (!ids.isEmpty()) {
        // Steps are in id order: only those from the oldest id to the newest may leave (the
        // parked ones before them can be thousands).
        const auto [oldest, newest] = std::minmax_element(ids.begin(), ids.end());
        const auto begin = std::lower_bound(steps.begin(), steps.end(), *oldest,
                                            [](const Step& s, int64_t v) { return s.id < v; });
        const auto end = std::upper_bound(begin, steps.end(), *newest, [](int64_t v, const Step& s) { return v < s.id; });
        // remove_if keeps the order of the steps that stay, so the list remains sorted. For ids 5
        // and 8 it looks at 5 to 8 and keeps 6 and 7.
        const auto kept = std::remove_if(begin, end, [&](Step& step) {
            if (!ids.contains(step.id)) return false;
            leave(step);
            return true;
        });
        steps.erase(kept, end);
    }
    // Trims from the oldest end and stops at an unsaved step, which is never dropped; the parked
    // count may then stay above the limit.
    while (parkedCount > kMaxParkedPerSession && !steps.empty() && steps.front().parked) {
        leave(steps.front());
        steps.pop_front();
    }
    if (!ownPositions) {
        byPosition.clear();
        for (const Step& step : steps) byPosition.insert(positionKey(step.chainKeyId, step.messageIndex), step.id);
    }
}
