// The realtime side of the local chat service: the challenge handshake, acknowledgements of
// sends, the fan-out to every other device of the participants (each encrypted copy only to
// the device it names), offline batches kept until acknowledged (or, in the cursor scheme, each
// device's numbered stream kept until its cursor passes), recalls, presence and typing.
#include "tests/support/fake_service/local_service.h"

#include "platform/ids/ids.h"
#include "tests/support/fake_service/local_service_parts.h"
#include "tests/support/fake_service/ws_frames.h"

#include <QPointer>

#include <algorithm>

namespace testsupport {

using namespace localservice;

namespace {

// The default number of recent log entries a new device is offered per conversation; a
// conversation's own history_for_new_device replaces it in seedHistory.
constexpr std::size_t kHistoryForNewDevice = 50;

// Tells encrypted frames from plain ones. Plain frames skip the trimming below, and seedHistory
// uses the same test to leave encrypted messages out of a new device's history.
bool hasFragments(const Json& frame)
{
    const auto it = frame.find("ciphertext_fragments");
    return it != frame.end() && it->is_array();
}

// Malformed entries count as nobody's copy, so they are dropped rather than raising an error. The
// is_string check has to come before get_ref, which throws on any other type.
bool isFragmentOf(const Json& fragment, const std::string& deviceId)
{
    if (!fragment.is_object()) return false;
    const auto it = fragment.find("device_id");
    return it != fragment.end() && it->is_string() && it->get_ref<const std::string&>() == deviceId;
}

// The frame as one device receives it: of the encrypted copies only its own.
Json forDevice(const Json& frame, const QString& deviceId)
{
    // A plain frame is the same for all devices and passes through whole.
    if (!hasFragments(frame)) return frame;
    const std::string device = deviceId.toStdString();
    Json out = Json::object();
    for (auto it = frame.begin(); it != frame.end(); ++it) {
        if (it.key() != "ciphertext_fragments") {
            out[it.key()] = it.value();
            continue;
        }
        // The key stays even when no copy matches. With copies for devices A and B, A receives a
        // list of one and C receives an empty list, so a device can still see that the frame was
        // an encrypted one.
        Json& mine = out[it.key()] = Json::array();
        for (const Json& f : it.value())
            if (isFragmentOf(f, device)) mine.push_back(f);
    }
    return out;
}

// The same for a frame that goes to that one device only: trimmed where it is.
void keepOwnFragments(Json& frame, const std::string& deviceId)
{
    if (!hasFragments(frame)) return;
    Json& fragments = frame["ciphertext_fragments"];
    Json mine = Json::array();
    for (Json& f : fragments)
        if (isFragmentOf(f, deviceId)) mine.push_back(std::move(f));
    fragments = std::move(mine);
}

} // namespace

// Starts a link in the unready state. It sends the challenge whose nonce handleConnect later
// compares, and registers the link under the connection's address, which both signal handlers use
// to find it again.
void LocalChatService::accept(FakeWsConnection& ws)
{
    auto link = std::make_unique<Link>();
    link->ws = &ws;
    link->nonce = newUuidV4().toStdString();
    ws.send(frames::challenge(link->nonce));
    FakeWsConnection* raw = &ws;
    connect(&ws, &FakeWsConnection::clientFrameReceived, this, [this, raw] { onClientFrames(raw); });
    // Queued: a send can end the link while a handler further up the stack still uses it.
    connect(
        &ws, &FakeWsConnection::disconnected, this,
        [this, raw] {
            // The address serves purely as a map key here and is not dereferenced, so a link that
            // is already gone simply ends the handler.
            const auto it = links_.find(raw);
            if (it == links_.end()) return;
            // Both values are copied out first because erasing the entry destroys the Link. The
            // erase must also come before setOnline, which works out presence from the links still
            // in the map.
            const Caller who = it->second->who;
            const bool wasReady = it->second->ready;
            links_.erase(it);
            // A link replaced by a newer one of the same device had ready cleared in
            // handleConnect, so its late disconnect does not announce the user as offline. Links
            // that never finished the handshake are silent too.
            if (wasReady && !liveLink(who.userId, who.deviceId)) {
                noteDevice(who.userId, who.deviceId);
                setOnline(who.userId, false);
            }
        },
        Qt::QueuedConnection);
    links_[raw] = std::move(link);
}

// Reads the connection's frames from the link's cursor until none are left. An exception from a
// handler, such as a JSON type error on a field of the wrong kind, becomes a bad_request error on
// the link and the loop goes on with the next frame.
void LocalChatService::onClientFrames(FakeWsConnection* ws)
{
    // A frame's handling may close this or another link; look the link up for every frame.
    for (;;) {
        const auto it = links_.find(ws);
        if (it == links_.end()) return;
        Link& link = *it->second;
        const std::vector<Json>& frames = ws->clientFrames();
        const bool recording = fake_.recording();
        if (link.cursor >= frames.size()) {
            // Not recording: a link that relays a long transfer keeps none of it.
            if (!recording && link.ready) {
                ws->forgetClientFrames();
                link.cursor = 0;
            }
            return;
        }
        // Not recording, the frames are forgotten once read: each is taken, not copied.
        Json frame = recording ? frames[link.cursor] : ws->takeClientFrame(link.cursor);
        // Advanced before the frame is handled, so a handler that throws or that leads back into
        // this method does not cause the same frame to be read twice.
        ++link.cursor;
        try {
            if (!link.ready) {
                // Until the handshake succeeds, other events are ignored without an answer. The
                // local variable named frames does not hide the namespace here, since name lookup
                // before :: ignores variables.
                if (frames::eventOf(frame) == "connect") handleConnect(link, frame);
            } else {
                handleFrame(link, frame);
            }
        } catch (const std::exception& e) {
            sendError(link, frame, "bad_request", e.what());
        }
    }
}

// Checks the token, then the nonce and device id, and makes the link live. The order after that is
// fixed: hello-ok, history put into the device's queue, presence announced, then the queue sent. A
// refusal leaves the link unready, so it receives no deliveries.
void LocalChatService::handleConnect(Link& link, const Json& frame)
{
    const Json payload = frame.value("payload", Json::object());
    const std::optional<QString> userId = userForToken(payload.value("token", std::string()));
    const QString deviceId = QString::fromStdString(payload.value("device_id", std::string()));
    if (!userId) {
        link.ws->send(frames::helloFail(frames::kAuthFailedReason));
        return;
    }
    if (payload.value("nonce", std::string()) != link.nonce || deviceId.isEmpty()) {
        link.ws->send(frames::helloFail("bad handshake"));
        return;
    }
    // The device's older connection gives way to this one.
    if (Link* old = liveLink(*userId, deviceId)) {
        // Cleared before the close, so that liveLink no longer finds the old link and its queued
        // disconnect handler does not report the user offline.
        old->ready = false;
        old->ws->close(4001, QStringLiteral("session replaced"));
    }
    // Taken while this link is still unready, so it counts the user's other live links and not
    // this one. A second device joining therefore causes no new presence update.
    const bool wasOnline = [&] {
        for (const auto& [ws, l] : links_)
            if (l->ready && l->who.userId == *userId) return true;
        return false;
    }();
    link.who = Caller{*userId, deviceId};
    link.userKey = userId->toStdString();
    link.deviceKey = deviceKey(*userId, deviceId).toStdString();
    link.transitSender = {{"id", link.userKey}, {"type", "user"}};
    link.originDevice = deviceId.toStdString();
    // Set after the identity fields above, because from here on deliver and the relays may pick
    // this link and read them.
    link.ready = true;
    noteDevice(*userId, deviceId);
    link.ws->send(frames::envelope("hello-ok", Json::object()));
    // This must come before the queue is sent below: it puts the history into the device's offline
    // queue, from where the first delivery takes it.
    seedHistory(*userId, deviceId);
    if (!wasOnline) setOnline(*userId, true);
    if (options_.cursorAcks) {
        redeliverKept(link);
    } else {
        sendNextBatch(link);
        // Reached with no batch out when the queue was empty, so the client still learns that
        // there is nothing to wait for. With a batch out, the end is reported after its
        // acknowledgements.
        if (!link.batchId) link.ws->send(frames::envelope("offline.done"));
    }
    changed();
}

// Chooses the handler by event name. The last argument of handleRelay decides whether absent
// devices get the frame later: receipts and reactions are kept for them, while a typing signal is
// worthless once it is old and is dropped.
void LocalChatService::handleFrame(Link& link, Json& frame)
{
    const std::string event = frames::eventOf(frame);
    if (event == "message.send" || event == "message.reply") return handleSend(link, frame);
    if (event == "message.recall") return handleRecall(link, frame);
    if (event == "offline.ack") return handleOfflineAck(link, frame);
    if (event == "message.cursor_ack") return handleCursorAck(link, frame);
    if (event == "presence.subscribe") return handlePresence(link, frame, true);
    if (event == "presence.unsubscribe") return handlePresence(link, frame, false);
    if (event == "message.read" || event == "message.delivered" || event == "message.reaction")
        return handleRelay(link, frame, true);
    if (event == "typing.update") return handleRelay(link, frame, false);
    if (event == "history.transit") return handleHistoryTransit(link, frame);
    // Pings are answered by the connection; other acknowledgement frames need no answer here.
}

// Copies the trace id, chat id and message id where the refused frame has them, so the client can
// match the error to its request. A frame that lacks them, or is not an object, still gets a plain
// error.
void LocalChatService::sendError(Link& link, const Json& frame, const std::string& code, const std::string& reason)
{
    Json error = frames::envelope("message.error", {{"code", code}, {"reason", reason}});
    if (const auto t = frame.find("trace_id"); t != frame.end() && t->is_string()) error["trace_id"] = *t;
    if (const auto c = frame.find("chat_id"); c != frame.end() && c->is_string()) error["chat_id"] = *c;
    if (const auto p = frame.find("payload"); p != frame.end() && p->is_object() && p->contains("message_id"))
        error["payload"]["message_id"] = (*p)["message_id"];
    link.ws->send(error);
}

// Fills in what the service vouches for. The sender and origin device come from the link and
// overwrite whatever the client wrote, so a frame cannot speak for another user.
Json LocalChatService::stamped(const Link& from, Json frame, const Json& conv) const
{
    const Json u = publicUser(from.who.userId);
    frame["chat_id"] = conv["id"];
    frame["chat_type"] = conv["type"] == "group" ? "group" : "direct";
    frame["sender"] = {{"id", from.who.userId.toStdString()}, {"type", "user"}, {"nick_name", u["nickname"]}};
    frame["origin_device_id"] = from.who.deviceId.toStdString();
    // A numeric time from the client is kept. The field must end up as a number because
    // handleRecall reads it back as an integer to work out the message's age.
    if (!frame.contains("emitted_at") || !frame["emitted_at"].is_number()) frame["emitted_at"] = Clock::current().nowMs();
    // Guarantees an object, since the searches in handleSend and handleRecall index payload on
    // each stored frame without checking that it is there.
    if (!frame.contains("payload") || !frame["payload"].is_object()) frame["payload"] = Json::object();
    return frame;
}

// Stores the message, acknowledges it to the sender and then delivers it to the participants'
// other devices. The log is searched for the message id first, so a send repeated after a lost
// acknowledgement is not stored again.
void LocalChatService::handleSend(Link& link, Json frame)
{
    const QString chatId = qtext(frame, "chat_id");
    Json* conv = conversation(chatId);
    if (!conv || !isParticipant(*conv, link.who.userId)) return sendError(link, frame, "chat_not_found", "no such conversation");
    if ((*conv)["deleted"].get<bool>()) return sendError(link, frame, "chat_not_found", "conversation is gone");

    Json& log = state_["messages"][chatId.toStdString()];
    if (log.is_null()) log = Json::array();
    QString messageId = frame.contains("payload") && frame["payload"].is_object() ? qtext(frame["payload"], "message_id")
                                                                                  : QString();
    for (const Json& kept : log) {
        // A frame without an id cannot be recognised as a repeat; it is given a fresh id after the
        // loop. An id already used by another user in this conversation is refused rather than
        // acknowledged.
        if (messageId.isEmpty() || qtext(kept["payload"], "message_id") != messageId) continue;
        if (qtext(kept["sender"], "id") != link.who.userId) return sendError(link, frame, "duplicate_id", "message id taken");
        // A replay after a reconnect: acknowledged again, not delivered twice.
        Json ack = frames::envelope("message.ack", {{"message_id", messageId.toStdString()}, {"seq", kept["seq"]}});
        if (frame.contains("trace_id")) ack["trace_id"] = frame["trace_id"];
        ack["chat_id"] = chatId.toStdString();
        link.ws->send(ack);
        return;
    }
    if (messageId.isEmpty()) messageId = nextId("m");

    Json out = stamped(link, std::move(frame), *conv);
    out["payload"]["message_id"] = messageId.toStdString();
    const int64_t seq = static_cast<int64_t>(log.size()) + 1;
    out["seq"] = seq;
    out.erase("dseq");
    // A usable to object from the client is kept; otherwise the frame is addressed to the
    // conversation itself.
    if (!out.contains("to") || !out["to"].is_object())
        out["to"] = {{"id", chatId.toStdString()}, {"type", out["chat_type"]}};
    // Stored before the acknowledgement goes out, so a client that has seen the acknowledgement
    // can rely on the message being in the log.
    log.push_back(out);
    touch(*conv);

    Json ack = frames::envelope("message.ack", {{"message_id", messageId.toStdString()}, {"seq", seq}});
    if (out.contains("trace_id")) ack["trace_id"] = out["trace_id"];
    ack["chat_id"] = chatId.toStdString();
    link.ws->send(ack);
    fanOut(out, participantIds(*conv), link.who, true);
    changed();
    answerDemoAsk(chatId, out);
    answerDemoCommand(chatId, out);
}

// Takes a message back for its sender: it leaves the log and the offline queues, and the recall
// itself is then fanned out and queued like a message, so devices that already have the text learn
// of it.
void LocalChatService::handleRecall(Link& link, Json frame)
{
    const QString chatId = qtext(frame, "chat_id");
    Json* conv = conversation(chatId);
    if (!conv || !isParticipant(*conv, link.who.userId)) return sendError(link, frame, "chat_not_found", "no such conversation");
    const QString target = frame.contains("payload") ? qtext(frame["payload"], "target_message_id") : QString();
    Json& log = state_["messages"][chatId.toStdString()];
    if (!log.is_array()) log = Json::array();
    const auto it = std::find_if(log.begin(), log.end(), [&](const Json& m) { return qtext(m["payload"], "message_id") == target; });
    if (target.isEmpty() || it == log.end()) return sendError(link, frame, "recall_not_found", "no such message");
    if (qtext((*it)["sender"], "id") != link.who.userId) return sendError(link, frame, "recall_not_allowed", "not yours");
    // The limit itself still counts as in time: with a window of 1000 ms, an age of 1000 is
    // accepted and 1001 is refused.
    if (Clock::current().nowMs() - (*it)["emitted_at"].get<int64_t>() > options_.recallWindowMs)
        return sendError(link, frame, "recall_window_expired", "too old to recall");
    log.erase(it);
    // Queued copies go too, so an offline device never receives what was taken back.
    for (auto& [key, queue] : state_["offline"].items()) {
        if (!queue.is_array()) continue;
        // Matches on chat and message id, so queued receipts or reactions that carry the same
        // message_id go as well. Recall frames are spared, since an absent device may still need
        // them.
        queue.erase(std::remove_if(queue.begin(), queue.end(), [&](const Json& f) {
                        return frames::eventOf(f) != "message.recall" && qtext(f, "chat_id") == chatId &&
                               f.contains("payload") && qtext(f["payload"], "message_id") == target;
                    }),
                    queue.end());
    }
    Json out = stamped(link, std::move(frame), *conv);
    out["payload"]["recalled_at"] = Clock::current().nowMs();
    // The echo to the sender's own device is its confirmation.
    fanOut(out, participantIds(*conv), link.who, true, true);
    changed();
}

// Passes a signal on without storing it in the conversation's log or acknowledging it. Refusals
// are still reported to the sender as errors.
void LocalChatService::handleRelay(Link& link, Json frame, bool queueOffline)
{
    const QString chatId = qtext(frame, "chat_id");
    const Json* conv = conversation(chatId);
    if (!conv || !isParticipant(*conv, link.who.userId)) return sendError(link, frame, "chat_not_found", "no such conversation");
    fanOut(stamped(link, std::move(frame), *conv), participantIds(*conv), link.who, queueOffline);
}

void LocalChatService::handleHistoryTransit(Link& link, Json& frame)
{
    // History moves only between devices of one account: to the one device named, queued while
    // it is away and gone once it has taken it. The frame is relayed as it came, but for who
    // sent it, which the link tells.
    const auto targetIt = frame.find("target_device_id");
    // This and the check below drop the frame without an error, so a sender gets no sign that its
    // target was unusable.
    if (targetIt == frame.end() || !targetIt->is_string()) return;
    const std::string& target = targetIt->get_ref<const std::string&>();
    // Read through a const reference and find, so that looking up an unknown user adds no empty
    // entry to the state.
    const Json& allDevices = state_["devices"];
    const auto devices = allDevices.find(link.userKey);
    if (target.empty() || target == link.originDevice || devices == allDevices.end() || !devices->is_object() ||
        !devices->contains(target))
        return;
    // Copied now because target refers to text inside the frame, which the following lines change
    // and finally move away.
    const QString targetDevice = QString::fromStdString(target);
    frame["sender"] = link.transitSender;
    frame["origin_device_id"] = link.originDevice;
    frame.erase("chat_id");
    const auto payload = frame.find("payload");
    if (payload == frame.end() || !payload->is_object()) frame["payload"] = Json::object();
    keepOwnFragments(frame, targetDevice.toStdString());
    // Goes straight to deliver instead of fanOut, as there is exactly one receiver; the true keeps
    // the frame for it while it is away.
    deliver(link.who.userId, targetDevice, std::move(frame), true);
}

// Subscriptions are held per user, not per device: unsubscribing on one device ends the updates
// for the user's other devices too. A new subscriber gets the current state at once and changes
// through setOnline.
void LocalChatService::handlePresence(Link& link, const Json& frame, bool subscribe)
{
    const QString userId = frame.contains("payload") ? qtext(frame["payload"], "user_id") : QString();
    if (userId.isEmpty() || !userExists(userId)) return;
    if (!subscribe) {
        subscribers_[userId].remove(link.who.userId);
        return;
    }
    subscribers_[userId].insert(link.who.userId);
    link.ws->send(frames::envelope("presence.snapshot", presenceOf(userId)));
}

// Computes presence afresh from the live links and the demo's switch. A user with several devices
// is online as long as one of them is connected.
Json LocalChatService::presenceOf(const QString& userId) const
{
    bool online = false;
    for (const auto& [ws, l] : links_) online = online || (l->ready && l->who.userId == userId);
    online = online || presenceDemoOnline(userId);
    Json p = {{"user_id", userId.toStdString()}, {"online", online}};
    std::string lastSeen = state_.value("presence_demo_seen", Json::object()).value(userId.toStdString(), std::string());
    const Json devices = state_["devices"].value(userId.toStdString(), Json::object());
    // Comparing the times as text gives the latest one as long as they share one fixed-width UTC
    // form, such as isoTime writes.
    for (const auto& [id, d] : devices.items())
        lastSeen = std::max(lastSeen, d.value("last_seen_at", std::string()));
    if (!lastSeen.empty()) p["last_seen_at"] = lastSeen;
    return p;
}

// The flag is ignored: what is sent comes from presenceOf. Callers must therefore change the links
// or the demo's state first. If one of two devices disconnects, watchers are told that the user is
// still online.
void LocalChatService::setOnline(const QString& userId, bool)
{
    const Json update = frames::envelope("presence.update", presenceOf(userId));
    for (const QString& watcher : subscribers_[userId])
        for (const auto& [ws, l] : links_)
            if (l->ready && l->who.userId == watcher) ws->send(update);
}

// Goes through the devices recorded for each user, connected or not, and hands each its own
// trimmed frame. The sending device is skipped unless includeOrigin is set, as for a recall; the
// sender's other devices do receive the frame.
void LocalChatService::fanOut(const Json& frame, const QStringList& users, const Caller& from, bool queueOffline,
                              bool includeOrigin)
{
    for (const QString& userId : users) {
        const Json devices = state_["devices"].value(userId.toStdString(), Json::object());
        for (const auto& [deviceId, d] : devices.items()) {
            const QString device = QString::fromStdString(deviceId);
            if (!includeOrigin && userId == from.userId && device == from.deviceId) continue;
            deliver(userId, device, forDevice(frame, device), queueOffline);
        }
    }
}

// Sends a frame now or keeps it for later, without breaking the order in which one device sees
// kept frames. In the cursor scheme a frame is numbered and kept even when it also goes out at
// once, since only the device's cursor releases it.
void LocalChatService::deliver(const QString& userId, const QString& deviceId, Json frame, bool queueOffline)
{
    Link* link = liveLink(userId, deviceId);
    // A link stays in the map until its queued disconnect handler runs, so a live link may already
    // be closed; sending depends on the connection itself.
    const bool open = link && link->ws->isOpen();
    if (options_.cursorAcks) {
        // Frames that are never kept carry no number of the stream.
        if (!queueOffline) {
            // A number here would look like a position in the device's stream, and the client
            // could take it for a gap or acknowledge it.
            frame.erase("seq");
            if (open) link->ws->send(frame);
            return;
        }
        // The reference points into the stored queue and holds until that queue next changes. The
        // number is copied before the send, so nothing after it uses the reference.
        const Json& kept = keepFor(userId, deviceId, std::move(frame));
        const int64_t seq = kept["seq"].get<int64_t>();
        // Live once everything numbered before it went out on this link.
        if (open && link->sentThrough + 1 == seq) {
            link->ws->send(kept);
            link->sentThrough = seq;
        }
        return;
    }
    // While an offline batch is out, later frames wait behind it so the order holds; frames
    // that are never kept (typing, presence) have no order to keep.
    // Looked up, not copied: a device that is away can have thousands of frames kept.
    const Json& offline = state_["offline"];
    const auto queued = offline.find(link ? link->deviceKey : deviceKey(userId, deviceId).toStdString());
    const bool nothingKept = queued == offline.end() || !queued->is_array() || queued->empty();
    if (open && (nothingKept || !queueOffline)) {
        link->ws->send(frame);
        return;
    }
    if (!queueOffline) return;
    keepFor(userId, deviceId, std::move(frame));
    // With a batch already out, the frame waits for the acknowledgement that brings the next one;
    // otherwise a live link starts a batch now.
    if (link && !link->batchId) sendNextBatch(*link);
}

// Appends to the device's queue and returns the stored frame. In the cursor scheme the
// conversation's seq is replaced by the next number of the device's own stream, counted separately
// in streams so that it keeps rising when the queue is emptied.
const Json& LocalChatService::keepFor(const QString& userId, const QString& deviceId, Json frame)
{
    const std::string key = deviceKey(userId, deviceId).toStdString();
    if (options_.cursorAcks) {
        Json& last = state_["streams"][key];
        const int64_t seq = (last.is_number_integer() ? last.get<int64_t>() : 0) + 1;
        last = seq;
        frame["seq"] = seq;
        frame.erase("dseq");
    }
    Json& queue = state_["offline"][key];
    if (!queue.is_array()) queue = Json::array();
    while (!queue.empty() && queue.size() >= std::max<std::size_t>(1, options_.offlineCap)) queue.erase(queue.begin());
    queue.push_back(std::move(frame));
    return queue.back();
}

// The cursor scheme's delivery at the handshake: all batches go out in a row without waiting for
// acknowledgements, and the frames stay in the queue until handleCursorAck removes them.
void LocalChatService::redeliverKept(Link& link)
{
    // Everything kept lies past the acknowledged position: delivered again from there, in order.
    const std::string key = deviceKey(link.who.userId, link.who.deviceId).toStdString();
    // Works on a copy, so changes to the stored queue while batches are being sent do not disturb
    // the walk.
    const Json queue = state_["offline"].value(key, Json::array());
    const std::size_t size = std::max<std::size_t>(1, static_cast<std::size_t>(options_.offlineBatchSize));
    for (std::size_t from = 0; from < queue.size(); from += size) {
        // Five kept frames with a batch size of 2 go out as 2, 2 and 1, with remaining at 3, 1 and
        // 0.
        const std::size_t to = std::min(queue.size(), from + size);
        Json items = Json::array();
        for (std::size_t i = from; i < to; ++i) items.push_back(queue[i]);
        const int64_t batchId = state_["seq"].get<int64_t>() + 1;
        state_["seq"] = batchId;
        link.ws->send(frames::envelope("offline.batch", {{"batch_id", batchId},
                                                         {"items", std::move(items)},
                                                         {"remaining", static_cast<int64_t>(queue.size() - to)}}));
    }
    link.ws->send(frames::envelope("offline.done"));
    // Taken from the stream's counter rather than from the last queued frame, because the queue
    // may be empty: if everything up to 40 was acknowledged, the link starts at 40 and frame 41
    // can go out live.
    const Json last = state_["streams"].value(key, Json(0));
    link.sentThrough = last.is_number_integer() ? last.get<int64_t>() : 0;
}

// Moves the device's cursor forward and releases the frames it has passed. The cursor is stored by
// device rather than on the link, so it outlives a reconnect.
void LocalChatService::handleCursorAck(Link& link, const Json& frame)
{
    if (!options_.cursorAcks) return;
    const Json payload = frame.value("payload", Json::object());
    const auto seqIt = payload.find("seq");
    if (seqIt == payload.end() || !seqIt->is_number_integer()) return;
    // Nothing past what went out on this link counts.
    const int64_t seq = std::min(seqIt->get<int64_t>(), link.sentThrough);
    const std::string key = deviceKey(link.who.userId, link.who.deviceId).toStdString();
    Json& cursor = state_["cursors"][key];
    // The cursor never moves back; a repeated or late acknowledgement changes nothing.
    if (cursor.is_number_integer() && cursor.get<int64_t>() >= seq) return;
    cursor = seq;
    Json& queue = state_["offline"][key];
    if (queue.is_array())
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [seq](const Json& f) { return f.value("seq", int64_t(0)) <= seq; }),
                    queue.end());
    changed();
}

// Gives 0 for a device that has not acknowledged anything, which lies before the first stream
// number, 1.
int64_t LocalChatService::cursorPosition(const QString& userId, const QString& deviceId) const
{
    const Json cursor = state_.value("cursors", Json::object()).value(deviceKey(userId, deviceId).toStdString(), Json(0));
    return cursor.is_number_integer() ? cursor.get<int64_t>() : 0;
}

// Considers links that finished the handshake. There is at most one per device, because
// handleConnect retires the older one before the new link becomes ready.
LocalChatService::Link* LocalChatService::liveLink(const QString& userId, const QString& deviceId)
{
    for (auto& [ws, l] : links_)
        if (l->ready && l->who.userId == userId && l->who.deviceId == deviceId) return l.get();
    return nullptr;
}

// Cuts the connection but leaves the link to the queued disconnect handler, so isConnected can
// still return true until the event loop has run.
bool LocalChatService::dropLink(const QString& userId, const QString& deviceId)
{
    Link* link = liveLink(userId, deviceId);
    if (!link) return false;
    link->ws->abort();
    return true;
}

bool LocalChatService::isConnected(const QString& userId, const QString& deviceId)
{
    return liveLink(userId, deviceId) != nullptr;
}

bool LocalChatService::isConnected(const QString& userId) const
{
    for (const auto& [ws, l] : links_)
        if (l->ready && l->who.userId == userId) return true;
    return false;
}

// Sends the front of the queue as one batch and notes its id and size on the link. The frames stay
// in the queue until acknowledged; if the link breaks first, the note goes with it and the next
// handshake sends them again.
void LocalChatService::sendNextBatch(Link& link)
{
    const std::string key = deviceKey(link.who.userId, link.who.deviceId).toStdString();
    const Json& offline = state_["offline"];
    const auto kept = offline.find(key);
    static const Json none = Json::array();
    const Json& queue = kept != offline.end() && kept->is_array() ? *kept : none;
    if (queue.empty()) {
        if (link.batchId) link.ws->send(frames::envelope("offline.done"));
        link.batchId.reset();
        link.batchCount = 0;
        return;
    }
    const std::size_t count = std::min<std::size_t>(queue.size(), static_cast<std::size_t>(options_.offlineBatchSize));
    Json items = Json::array();
    for (std::size_t i = 0; i < count; ++i) items.push_back(queue[i]);
    const int64_t batchId = state_["seq"].get<int64_t>() + 1;
    state_["seq"] = batchId;
    link.batchId = batchId;
    link.batchCount = count;
    link.ws->send(frames::envelope("offline.batch", {{"batch_id", batchId},
                                                     {"items", std::move(items)},
                                                     {"remaining", static_cast<int64_t>(queue.size() - count)}}));
}

void LocalChatService::handleOfflineAck(Link& link, const Json& frame)
{
    const Json payload = frame.value("payload", Json::object());
    const auto id = payload.find("batch_id");
    // An acknowledgement counts only for the batch now out, so a repeated or outdated one cannot
    // remove frames that were never sent.
    if (!link.batchId || id == payload.end() || !id->is_number() || id->get<int64_t>() != *link.batchId) return;
    Json& queue = state_["offline"][deviceKey(link.who.userId, link.who.deviceId).toStdString()];
    const std::size_t drop = std::min(link.batchCount, queue.size());
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(drop));
    link.batchCount = 0;
    sendNextBatch(link);
    if (!link.batchId) link.ws->send(frames::envelope("offline.done"));
    changed();
}

// Fills the queue and sends nothing itself; handleConnect delivers afterwards. The seeded mark
// makes this happen once per device, so a reconnect does not bring the history again.
void LocalChatService::seedHistory(const QString& userId, const QString& deviceId)
{
    // A device's first connection receives the recent plain history of its conversations;
    // encrypted messages were never addressed to it.
    const std::string key = deviceKey(userId, deviceId).toStdString();
    if (state_["seeded"].contains(key)) return;
    bool firstDevice = true;
    // The prefix ends in the separator, as in "u1/", so the devices of a user u12 are not taken
    // for those of u1. The search must run before this device is marked, or it would find itself.
    const std::string prefix = deviceKey(userId, QString()).toStdString();
    for (const auto& [seeded, _] : state_["seeded"].items()) firstDevice = firstDevice && seeded.rfind(prefix, 0) != 0;
    state_["seeded"][key] = true;
    for (const auto& [id, conv] : state_["conversations"].items()) {
        if (conv["deleted"].get<bool>() || !isParticipant(conv, userId)) continue;
        const Json log = state_["messages"].value(id, Json::array());
        // The tour's whole history sits on the user's first device only; later ones pull it.
        const bool whole = conv.value("whole_history_for_first_device", false) && firstDevice;
        const std::size_t keep = whole ? log.size() : conv.value("history_for_new_device", kHistoryForNewDevice);
        // With 120 messages and 50 to keep, it starts at index 70. Encrypted entries count towards
        // the 50 but are skipped below, so a device may receive fewer.
        const std::size_t from = log.size() > keep ? log.size() - keep : 0;
        for (std::size_t i = from; i < log.size(); ++i)
            if (!hasFragments(log[i])) keepFor(userId, deviceId, log[i]);
    }
}

// Returns copies in log order, which stay valid when the state changes; an unknown conversation
// gives an empty list.
std::vector<Json> LocalChatService::storedFrames(const QString& chatId) const
{
    std::vector<Json> out;
    for (const Json& f : state_["messages"].value(chatId.toStdString(), Json::array())) out.push_back(f);
    return out;
}

// Clears the conversation's log alone. Unlike a recall, it leaves copies already queued for
// devices in place.
void LocalChatService::forgetMessages(const QString& chatId)
{
    state_["messages"].erase(chatId.toStdString());
    changed();
}

// Counts frames not yet acknowledged, so a batch that is out, or a frame sent live in the cursor
// scheme, is still included.
std::size_t LocalChatService::offlineCount(const QString& userId, const QString& deviceId) const
{
    return state_["offline"].value(deviceKey(userId, deviceId).toStdString(), Json::array()).size();
}

} // namespace testsupport
