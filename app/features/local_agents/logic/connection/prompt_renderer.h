#pragma once
// The plain texts a local agent's host receives for each turn: the prompt of every kind of turn,
// the recent-conversation window in front of it and the system-prompt append. Blocks open with
// "## Halvorn" headings the skills refer to; metadata lines read "key: value". Names and other
// outside single-line fields are escaped so that they cannot start a line of their own; message
// bodies keep their line feeds. Pure.

#include "app/core/services/local_agent/transcript_store.h"
#include "app/features/local_agents/logic/connection/inbound_filter.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class SpeakerRelation { selfAgent, owner, peerUser };

struct SpeakerProfile {
    QString userId;
    QString name;
    bool isAgentOwner = false;
    bool isGroupOwner = false;
    SpeakerRelation relationTo(const QString& agentUserId) const;
};

QString speakerRelationName(SpeakerRelation relation);

// "\" → "\\", CR → "\r", LF → "\n".
QString escapePromptName(const QString& text);
// "YYYY-MM-DD HH:MM" in the time's own zone.
QString promptTimeStamp(const QDateTime& time);

QString renderAttachmentLine(const LandedMedia& attachment);
QString renderAttachmentsBlock(const QList<LandedMedia>& attachments);

QString renderDirectPrompt(const QList<LandedMedia>& attachments, const AcceptedInbound& inbound,
                           const QDateTime& now, const QString& agentUserId, const SpeakerProfile& speaker);
QString renderGroupPrompt(const QList<LandedMedia>& attachments, const QList<AcceptedInbound>& batch,
                          const QDateTime& now, const QString& agentUserId, const QStringList& priorLines,
                          const QHash<QString, SpeakerProfile>& speakers);
// Non-empty, and every message names someone and never the agent (nor "all").
bool batchIsAllAddressedToOthers(const QList<AcceptedInbound>& batch, const QString& agentUserId);
QString renderPriorLine(const AcceptedInbound& inbound);

QString renderWakePrompt(const QStringList& missedItems, const QDateTime& now, const std::optional<QString>& task,
                         const QString& standingOrders);
QString renderPermissionOutcomePrompt(const PermissionOutcome& outcome);
QString renderMemberJoinedPrompt();
QString renderMomentCommentPrompt(const QString& momentId, bool replied);
QString renderWorkspaceLocationPrompt(const QString& folder);
QString renderDeclaredServiceTurnPrompt(const QString& agentNickname);

// entries oldest first; the empty text when there are none.
QString renderRecentTranscript(const QList<TranscriptEntry>& entries, const QString& chatId);

// The system-prompt append: introduction and defaults, then the owner's behaviour text and the
// agent.md persona when present.
QString composeAgentSystemPrompt(const std::optional<QString>& behavior, const std::optional<QString>& persona);
// Appended while the turn has no tool surface.
QString renderToolsUnavailablePrompt();
