#pragma once
// Opens a conversation's detail page, completing when its sheet closes: for a group its
// information page in a sheet titled "Group info", for a one-to-one conversation the peer's
// profile page in a sheet titled "Details".

#include "app/features/chat/logic/conversation_detail_opener.h"

Task<void> openConversationDetail(ProviderContainer& scope, ConversationDetailRequest request);

// Binds the application's detail opener to the pages above.
ProviderOverride conversationDetailOpenerBinding();
