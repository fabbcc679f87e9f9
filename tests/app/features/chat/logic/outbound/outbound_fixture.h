/*
 * Wires up what a draft needs on its way out, with two devices on one fake service. A test makes a
 * draft from common(), passes it to an orchestrator built over the shared uploads and policy, and
 * gets the result through finish(). Encryption takes part only if the switch is on and a builder
 * is given; peer stays without published keys until a test publishes them. The members depend on
 * each other in the order they are declared.
 */
#pragma once
// Drafts of one device against the fake service: a real upload notifier on its REST client,
// a real envelope builder over its session database, the switch in a real preference file.

#include "app/core/providers/file_upload_provider.h"
#include "app/features/chat/logic/outbound/outbound_orchestrator.h"
#include "platform/time/virtual_clock.h"
#include "tests/app/core/crypto/key_service_fixture.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/fake_key_routes.h"
#include "tests/support/run_task.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace outboundtest {

class OutboundTest : public ::testing::Test {
protected:
    static constexpr int64_t kDraftTime = 1'700'000'000'000;

    // Runs 5'000 ms ahead of the draft's time, so an envelope stamped when it is finished can be
    // told from one that kept the time of its draft.
    VirtualClock clock{kDraftTime + 5'000};
    // Must follow clock, which it refers to: members are destroyed in reverse order, so the scope
    // ends before the clock does.
    ScopedClock useClock{clock};
    testsupport::FakeChatService fake;
    testsupport::FakeKeyDirectory keys{fake};
    testsupport::TempDir dir;
    ServiceDevice me{fake, keys, dir.path(), "u-me", "d-me"};
    ServiceDevice peer{fake, keys, dir.path(), "u-peer", "d-peer"};
    // The empty owner makes this a pointer that doesn't own: the client belongs to me, which is
    // declared earlier and therefore outlives the notifier's use of it.
    std::shared_ptr<FileUploadNotifier> uploads =
        std::make_shared<FileUploadNotifier>(std::shared_ptr<ApiClient>(std::shared_ptr<void>(), me.api.get()));
    std::shared_ptr<EncryptedEnvelopeBuilder> builder =
        std::make_shared<EncryptedEnvelopeBuilder>(me.http(), *me.device.manager, "u-me", "d-me");
    PreferenceStore switchPrefs{dir.file("switch.ini")};
    // Doesn't own either; switchPrefs is a member and stays alive until after policy is destroyed.
    std::shared_ptr<E2EEPolicy> policy = std::make_shared<E2EEPolicy>(std::shared_ptr<PreferenceStore>(
        std::shared_ptr<void>(), &switchPrefs));

    static OutboundDraftFields common(QString chatType = "direct", QString peerId = "u-peer")
    {
        return {.chatId = "c-1",
                .senderId = "u-me",
                .peerId = std::move(peerId),
                .chatType = std::move(chatType),
                .clientMsgId = "client-1",
                .traceId = "trace-1",
                .emittedAt = kDraftTime};
    }

    void encryptionOn()
    {
        // Written before the prewarm, so whatever the policy loads there is already the new value.
        switchPrefs.setBool(E2EEPolicy::kPreferenceKey, true);
        testsupport::runTask(policy->prewarm());
    }

    // The resolver the conversation uses: the builder at once, or none after 800 ms.
    OutboundOrchestrator::BuilderResolver resolverOf(std::shared_ptr<EncryptedEnvelopeBuilder> b)
    {
        return [b]() { return waitForEncryptedBuilder([b] { return b; }); };
    }

    // Without an argument the resolver yields no builder. That doesn't matter while the switch is
    // off, but with it on a direct message fails after the wait.
    OutboundOrchestrator orchestrator(std::shared_ptr<EncryptedEnvelopeBuilder> b = nullptr)
    {
        return OutboundOrchestrator(uploads, resolverOf(std::move(b)), policy);
    }

    // Moves the future out of the build, so it can be called once per build. The optimistic draft
    // stays readable afterwards.
    static OutboundResult finish(OutboundBuild& built) { return testsupport::runTask(std::move(built.future)); }
};

inline TextFragment text(const char* t)
{
    return TextFragment{t};
}

} // namespace outboundtest
