/*
 * Supplies the port's default, whose listen() discards the listener and returns an empty handle,
 * so callers can subscribe without checking whether a real source is bound.
 */
#include "app/core/files/recalled_messages_port.h"

#include "platform/state/ports.h"

namespace {

class NoRecalledMessages : public RecalledMessagesPort {
public:
    std::shared_ptr<void> listen(std::function<void(const QString&)>) override { return {}; }
};

} // namespace

const Provider<std::shared_ptr<RecalledMessagesPort>> recalledMessagesPortProvider{
    "recalledMessagesPort", [](Ref&) -> std::shared_ptr<RecalledMessagesPort> { return std::make_shared<NoRecalledMessages>(); }};
const PortDeclaration recalledMessagesPortDeclared = declarePort(recalledMessagesPortProvider);
