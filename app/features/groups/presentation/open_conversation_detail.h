#pragma once
// Opens a conversation's detail page: for a group its information page in a sheet titled
// "Group info", completing when the sheet closes. A person's profile page opens here once it
// is built.

#include "app/features/chat/logic/conversation_detail_opener.h"

Task<void> openConversationDetail(ProviderContainer& scope, ConversationDetailRequest request);

// Binds the application's detail opener to the pages above.
ProviderOverride conversationDetailOpenerBinding();
