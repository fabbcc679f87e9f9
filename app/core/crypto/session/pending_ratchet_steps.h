#pragma once
// Ratchet steps of received messages that are not on disk yet, and what the next decrypt of a
// session must see of them: the newest state and the message keys they derived or used. A step
// is saved in the transaction that stores the message it opened. A step whose message is not
// stored by then, while a later step of its session is, is "parked": its message key goes to
// disk with the later state, so its message still opens after a crash; it leaves once its own
// message is stored (and its kept key is dropped) or is never needed.

#include "app/core/crypto/ratchet/ratchet_state.h"
#include "app/core/crypto/session/session_id.h"
#include "app/core/network/hub/ratchet_step_ref.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class PendingRatchetSteps {
public:
    // A message's place in a session: its chain and number. Looked up for every decrypt and
    // save, so it is a key of its own rather than a text built each time.
    struct Position {
        QString chainKeyId;
        int64_t messageIndex = 0;
        bool operator==(const Position&) const = default;
        friend size_t qHash(const Position& p, size_t seed = 0) noexcept
        {
            return qHashMulti(seed, p.chainKeyId, p.messageIndex);
        }
    };
    struct KeptKey {
        QString chainKeyId;
        int64_t messageIndex = 0;
        QByteArray key;
    };
    struct Step {
        int64_t id = 0;
        SessionId session;
        // The message it opened.
        QString chainKeyId;
        int64_t messageIndex = 0;
        // The session after it; none when a kept key opened the message. Kept as it is, not in
        // its stored form: the next decrypt goes on from it, and only a save writes it out.
        std::optional<RatchetState> stateAfter;
        // Keys derived ahead of messages that have not come yet.
        std::vector<KeptKey> derived;
        // A live step's own message key, written only when the step is parked.
        std::optional<QByteArray> ownKey;
        // A kept key (on disk or derived by an earlier unsaved step) opened the message.
        bool usedKeptKey = false;
        std::optional<int> oneTimePrekeyId;
        bool parked = false;
    };
    // One session's share of a save: the unsaved steps up to the newest one saved, in order,
    // and which of its steps (unsaved or parked) have their messages stored now.
    struct Share {
        SessionId session;
        std::vector<Step> unsaved;
        std::vector<Step> stored;
        bool isStored(int64_t id) const;
    };

    // Steps kept unsaved per session at most; the decrypt that would pass it saves them all first.
    static constexpr size_t kMaxUnsavedPerSession = 6000;

    std::optional<RatchetState> newestState(const SessionId& id) const;
    // A key derived by an unsaved step and not used since.
    std::optional<QByteArray> derivedKey(const SessionId& id, const QString& chainKeyId, int64_t n) const;
    // A key on disk that an unsaved step already used.
    bool usedStoredKey(const SessionId& id, const QString& chainKeyId, int64_t n) const;

    // Takes the next id.
    int64_t add(Step step);
    std::vector<Share> shareFor(const std::vector<RatchetStepRef>& refs) const;
    // Every unsaved step of the session, for a save of a state newer than all of them.
    std::vector<Step> unsavedOf(const SessionId& id) const;
    size_t unsavedCount(const SessionId& id) const;
    // After the commit of a save: stored steps leave, the other unsaved ones in it are parked.
    void saved(const std::vector<Share>& shares);
    // After a commit that wrote a newer state and the keys of these steps.
    void parked(const SessionId& id, const std::vector<Step>& steps);
    // Whether every unsaved step of the session (one at least) went on from `saved` along its
    // receiving chain alone: no new chain, no session begun. Such steps and a send commute, so
    // a send's state may be written with saved's receive progress and their keys stay derivable.
    bool onlyReceivedSince(const SessionId& id, const RatchetState& saved) const;
    // After the commit of a send from the newest state: each unsaved step's state takes the
    // send's sending side (and root), keeping its own receive progress.
    void tookSend(const SessionId& id, const RatchetState& sent);
    bool empty() const { return sessions_.isEmpty(); }

private:
    struct Session {
        std::deque<Step> steps; // by id; the parked ones come first
        QHash<Position, int64_t> byPosition;
        // What the unsaved steps add up to, kept in step with them: a save takes a few steps
        // out of a backlog that may be thousands long.
        std::optional<RatchetState> state;
        int64_t stateFrom = 0; // the step it is the state after
        size_t withState = 0;  // unsaved steps that carry a state
        struct Derived {
            QByteArray key;
            int64_t from = 0;
        };
        QHash<Position, Derived> derived;
        // A key derived by one unsaved step and used by a later one: neither on disk nor offered.
        struct Taken {
            int64_t from = 0;
            int64_t by = 0;
        };
        QHash<Position, Taken> taken;
        QHash<Position, int64_t> usedStored; // by the step that used it
        size_t unsaved = 0; // steps not parked
        size_t parkedCount = 0;
        void join(const Step& step);
        // The unsaved steps among `ids` leave the view and are parked.
        void park(const QSet<int64_t>& ids);
        void remove(const QSet<int64_t>& ids);
        Step* find(int64_t id);
    };
    static const SessionId& sessionKey(const SessionId& id) { return id; }
    static Position positionKey(const QString& chainKeyId, int64_t n) { return {chainKeyId, n}; }

    QHash<SessionId, Session> sessions_;
    int64_t nextId_ = 1;
};
