#pragma once
// The room's input bar, bound to the room's conversation.

class ChatRoomPage;
class ProviderContainer;

void attachDesktopComposer(ChatRoomPage& room, ProviderContainer& scope);
