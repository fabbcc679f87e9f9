/*
 * Keeps, per session, the ratchet steps of opened messages that are not yet written, and adds them
 * up to a view: the newest state, the derived keys still free to use and the stored keys already
 * used. A step enters through add; shareFor picks what a save must write, and saved or parked is
 * called after the commit to drop steps or strip them of their secrets. A parked step keeps its
 * place but not its keys, so its message can still be matched later. The view is built from
 * unparked steps only.
 */
#include "app/core/crypto/session/pending_ratchet_steps.h"

#include "app/core/crypto/primitives/secret_bytes.h"

#include <algorithm>

namespace {
// Parked steps only wait for their message; beyond this the oldest are forgotten (their kept
// keys stay on disk until the store trims them).
constexpr size_t kMaxParkedPerSession = 10'000;

// Wipes before reset and clear, since freeing a buffer leaves its bytes in memory. The id and
// position stay for later lookups.
void forgetSecrets(PendingRatchetSteps::Step& step)
{
    if (step.stateAfter) {
        secret::wipe(step.stateAfter->ownRatchetPrivateKey);
        secret::wipe(step.stateAfter->rootKey);
        secret::wipe(step.stateAfter->sendingChainKey);
        secret::wipe(step.stateAfter->receivingChainKey);
    }
    step.stateAfter.reset();
    for (auto& k : step.derived) secret::wipe(k.key);
    step.derived.clear();
    if (step.ownKey) secret::wipe(*step.ownKey);
    step.ownKey.reset();
}
} // namespace

bool PendingRatchetSteps::Share::isStored(int64_t id) const
{
    return std::any_of(stored.begin(), stored.end(), [id](const Step& s) { return s.id == id; });
}

// The zero character keeps the two parts apart: user "ab" with device "c" and user "a" with device
// "bc" would otherwise share a key.
QString PendingRatchetSteps::sessionKey(const SessionId& id) { return id.peerUserId + QChar(0) + id.peerDeviceId; }

QString PendingRatchetSteps::positionKey(const QString& chainKeyId, int64_t n)
{
    return chainKeyId + QChar(0) + QString::number(n);
}

// Empty when no unsaved step changed the state, for instance when kept keys opened all their
// messages; the caller then goes to the row.
std::optional<RatchetState> PendingRatchetSteps::newestState(const SessionId& id) const
{
    const auto it = sessions_.constFind(sessionKey(id));
    return it == sessions_.constEnd() ? std::nullopt : it->state;
}

std::optional<QByteArray> PendingRatchetSteps::derivedKey(const SessionId& id, const QString& chainKeyId, int64_t n) const
{
    const auto it = sessions_.constFind(sessionKey(id));
    if (it == sessions_.constEnd()) return std::nullopt;
    const auto key = it->derived.constFind(positionKey(chainKeyId, n));
    if (key == it->derived.constEnd()) return std::nullopt;
    return *key;
}

// Deferred decrypts only peek at stored keys, so the row is still there after use; this record
// stops the same key from being handed out twice.
bool PendingRatchetSteps::usedStoredKey(const SessionId& id, const QString& chainKeyId, int64_t n) const
{
    const auto it = sessions_.constFind(sessionKey(id));
    return it != sessions_.constEnd() && it->usedStored.contains(positionKey(chainKeyId, n));
}

int64_t PendingRatchetSteps::add(Step step)
{
    step.id = nextId_++;
    step.parked = false;
    Session& s = sessions_[sessionKey(step.session)];
    const QString position = positionKey(step.chainKeyId, step.messageIndex);
    // A kept key comes either from an earlier unsaved step, and then leaves derived, or from disk,
    // and then is noted as used. This has to run before the step's own derived keys are added.
    if (step.usedKeptKey && !s.derived.remove(position)) s.usedStored.insert(position);
    for (const KeptKey& k : step.derived) s.derived.insert(positionKey(k.chainKeyId, k.messageIndex), k.key);
    // A kept-key step has no stateAfter and must not clear the state of the step before it.
    if (step.stateAfter) s.state = step.stateAfter;
    s.byPosition.insert(position, step.id);
    s.unsaved += 1;
    const int64_t id = step.id;
    s.steps.push_back(std::move(step));
    return id;
}

std::vector<PendingRatchetSteps::Share> PendingRatchetSteps::shareFor(const std::vector<RatchetStepRef>& refs) const
{
    QHash<QString, QSet<int64_t>> storedBySession;
    for (const RatchetStepRef& ref : refs) {
        const QString key = sessionKey({ref.peerUserId, ref.peerDeviceId});
        const auto s = sessions_.constFind(key);
        // Refs to sessions or positions not held here are passed over.
        if (s == sessions_.constEnd()) continue;
        const auto id = s->byPosition.constFind(positionKey(ref.chainKeyId, ref.messageIndex));
        if (id != s->byPosition.constEnd()) storedBySession[key].insert(*id);
    }
    std::vector<Share> shares;
    for (auto it = storedBySession.constBegin(); it != storedBySession.constEnd(); ++it) {
        const Session& s = *sessions_.constFind(it.key());
        // With steps 1, 2 and 3 unsaved and a ref to step 2, newest is 2, unsaved becomes {1, 2}
        // and stored {2}. Step 1 must go along because the state after step 2 already includes it;
        // step 3 waits for its own save.
        const int64_t newest = *std::max_element(it->begin(), it->end());
        Share share;
        // steps is not empty: byPosition names only steps that are held, and a session without
        // steps is erased.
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

void PendingRatchetSteps::saved(const std::vector<Share>& shares)
{
    for (const Share& share : shares) {
        const QString key = sessionKey(share.session);
        auto it = sessions_.find(key);
        if (it == sessions_.end()) continue;
        QSet<int64_t> stored;
        int64_t newest = 0;
        for (const Step& step : share.stored) {
            stored.insert(step.id);
            newest = std::max(newest, step.id);
        }
        QSet<int64_t> savedWith;
        for (const Step& step : share.unsaved) {
            savedWith.insert(step.id);
            newest = std::max(newest, step.id);
        }
        // Steps are in id order: those after the newest of the save are not part of it.
        for (Step& step : it->steps) {
            if (step.id > newest) break;
            // With {1, 2} saved and {2} stored, step 1 is parked, step 2 leaves below, and a step
            // 3 added while the save ran stays unsaved.
            if (stored.contains(step.id) || !savedWith.contains(step.id)) continue;
            step.parked = true;
            forgetSecrets(step);
        }
        it->remove(stored);
        if (it->steps.empty()) sessions_.erase(it);
    }
}

void PendingRatchetSteps::parked(const SessionId& id, const std::vector<Step>& steps)
{
    auto it = sessions_.find(sessionKey(id));
    if (it == sessions_.end()) return;
    QSet<int64_t> ids;
    for (const Step& step : steps) ids.insert(step.id);
    for (Step& step : it->steps) {
        if (!ids.contains(step.id)) continue;
        step.parked = true;
        forgetSecrets(step);
    }
    // With no ids to drop, this trims surplus parked steps and rebuilds the view without the newly
    // parked ones.
    it->remove({});
    if (it->steps.empty()) sessions_.erase(it);
}

void PendingRatchetSteps::Session::remove(const QSet<int64_t>& ids)
{
    // Every step has a position of its own unless a message was opened twice; only then is the
    // index rebuilt from the steps that stay, otherwise the leaving steps' entries go.
    const bool ownPositions = size_t(byPosition.size()) == steps.size();
    const auto leave = [this, ownPositions](Step& step) {
        if (ownPositions) byPosition.remove(positionKey(step.chainKeyId, step.messageIndex));
        forgetSecrets(step);
    };
    if (!ids.isEmpty()) {
        // Steps are in id order: none after the newest id leaves.
        const int64_t newest = *std::max_element(ids.begin(), ids.end());
        const auto end = std::find_if(steps.begin(), steps.end(), [newest](const Step& s) { return s.id > newest; });
        const auto kept = std::remove_if(steps.begin(), end, [&](Step& step) {
            if (!ids.contains(step.id)) return false;
            leave(step);
            return true;
        });
        steps.erase(kept, end);
    }
    size_t parkedCount = size_t(std::count_if(steps.begin(), steps.end(), [](const Step& s) { return s.parked; }));
    // Parked steps stand at the front, so the oldest go first and the loop stops at an unsaved
    // one.
    while (parkedCount > kMaxParkedPerSession && !steps.empty() && steps.front().parked) {
        leave(steps.front());
        steps.pop_front();
        --parkedCount;
    }
    if (!ownPositions) {
        byPosition.clear();
        for (const Step& step : steps) byPosition.insert(positionKey(step.chainKeyId, step.messageIndex), step.id);
    }
    rebuildView();
}

// Replays the remaining unsaved steps from nothing by the same rules as add; a change to one must
// be made in the other too.
void PendingRatchetSteps::Session::rebuildView()
{
    state.reset();
    derived.clear();
    usedStored.clear();
    unsaved = 0;
    for (const Step& step : steps) {
        if (step.parked) continue;
        unsaved += 1;
        const QString position = positionKey(step.chainKeyId, step.messageIndex);
        if (step.usedKeptKey && !derived.remove(position)) usedStored.insert(position);
        for (const KeptKey& k : step.derived) derived.insert(positionKey(k.chainKeyId, k.messageIndex), k.key);
        if (step.stateAfter) state = step.stateAfter;
    }
}
