#pragma once
// Agent question cards in a transcript: a question from one of the user's own agents in a
// direct conversation stands in its bubble as an `AgentAskCard` in place of its text; the
// answers go out as replies, and a card settles once the conversation holds the agent's reply
// marker for it.
//
//   bindTranscriptAskCards(scope, view, chatId);   // owned by the view

#include <QString>

class ProviderContainer;
class TranscriptView;

void bindTranscriptAskCards(ProviderContainer& scope, TranscriptView* view, const QString& chatId);
