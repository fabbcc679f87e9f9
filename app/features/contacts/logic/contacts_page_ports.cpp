/*
 * Until bound, hands out an empty builder, which tests false.
 */
#include "app/features/contacts/logic/contacts_page_ports.h"

const Provider<AddFriendPageBuilder> addFriendPageProvider{"addFriendPage", [](Ref&) { return AddFriendPageBuilder(); }};
