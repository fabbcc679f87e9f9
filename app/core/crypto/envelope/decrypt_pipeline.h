#pragma once
// The receive side of end-to-end encryption, run by the realtime client for every encrypted
// message frame before the hub sees it: the payload becomes the decrypted payload of the
// fragment addressed to this device, or a placeholder body with a "_metadata" mark for what
// cannot be shown. A "_metadata" the frame arrived with is dropped: the marks come from here
// only. No frame is dropped and nothing fails outward.
//
//   WsV2Client::Options options;
//   options.decryptStage = DecryptPipeline::stage([prefs] { return getDeviceId(*prefs); });

#include "app/core/crypto/session/session_manager.h"
#include "app/core/models/envelope.h"
#include "platform/async/task.h"
#include "platform/json/json.h"

#include <QString>

#include <functional>

class DecryptPipeline {
public:
    using Stage = std::function<Task<Envelope>(Envelope frame, SessionManager* sessions)>;

    using StepSave = SessionManager::StepSave;
    // ownDeviceId picks this device's fragment among those of every recipient device. With
    // StepSave::withMessage the ratchet step waits to be saved with the message it opened
    // (SessionManager::planSaveWithMessages, by ratchetStepOf the frame).
    static Task<Envelope> transform(Envelope envelope, SessionManager* sessions, QString ownDeviceId,
                                    StepSave save = StepSave::now);
    // Each item of an "offline.batch" that is an encrypted message frame, transformed in list
    // order; other items and items that do not read as frames are left as they are.
    static Task<Envelope> transformBatch(Envelope batch, SessionManager* sessions, QString ownDeviceId,
                                         StepSave save = StepSave::now);
    // The realtime client's decrypt stage: transform, or transformBatch for "offline.batch".
    static Stage stage(std::function<QString()> ownDeviceId, StepSave save = StepSave::now);

    // A copy of payload with "body" set to text (in place when present, else last).
    static Json replaceBody(const Json& payload, const QString& text);
    // A chat message whose body object holds no fragments and that came without ciphertext.
    static bool looksLikeStrippedChatMessage(const Envelope& envelope);
};

// The placeholder bodies, in the language active at the call.
QString decryptFailedPlaceholderBody();
QString syncPendingPlaceholderBody();
QString encryptedUnsupportedPlaceholderBody();
