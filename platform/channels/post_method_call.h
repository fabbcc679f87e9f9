#pragma once
// A call sent without waiting for its answer, as one side tells the other of an event: the
// answer is dropped, and so is the call when the other side has no handler for it or fails.
//
//   postMethodCall(MethodChannel(&messenger, ChannelNames::screenshot), "onAction", event);

#include "platform/channels/method_channel.h"

void postMethodCall(MethodChannel channel, QString method, QVariant arguments = QVariant());
