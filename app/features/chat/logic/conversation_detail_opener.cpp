/*
 * Provides the default opener, a coroutine that finishes at once, so awaiting it unbound is
 * harmless.
 */
#include "app/features/chat/logic/conversation_detail_opener.h"

const Provider<ConversationDetailOpener> conversationDetailOpenerProvider{
    "conversationDetailOpener",
    [](Ref&) { return ConversationDetailOpener([](ConversationDetailRequest) -> Task<void> { co_return; }); }};
