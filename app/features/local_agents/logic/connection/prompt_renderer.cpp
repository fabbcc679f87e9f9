/*
 * Builds the texts an agent's model reads: one renderer for each kind of turn, blocks that can go
 * along with a turn, and the system prompt. The functions depend on their arguments alone and keep
 * no state, so they can be called in any order. Sender and file names go through escapePromptName,
 * because the metadata is one field to a line and a line break in a name would split it. Message
 * bodies keep their line breaks, and a blank one is replaced by a placeholder. Tags, field names
 * and field values are repeated in several of these texts and have to be changed together.
 */
#include "app/features/local_agents/logic/connection/prompt_renderer.h"

#include <algorithm>

namespace {

const QString kPromptEmptyBody = QStringLiteral("(empty message)");

// Blank means nothing but whitespace; other text is returned as it came, outer spaces included.
QString promptBodyOrPlaceholder(const QString& text)
{
    return text.trimmed().isEmpty() ? kPromptEmptyBody : text;
}

// Chooses the label in order: the agent itself, a real name, the owner's role, the bare id. A name
// equal to the id counts as no name, so an owner stored with name u7 and id u7 becomes your owner,
// while another user like that stays u7.
QString promptSpeakerLabel(const TranscriptEntry& entry)
{
    if (entry.role == TranscriptRole::self)
        return QStringLiteral("you");
    if (!entry.name.isEmpty() && entry.name != entry.from)
        return escapePromptName(entry.name);
    if (entry.role == TranscriptRole::owner)
        return QStringLiteral("your owner");
    return escapePromptName(entry.from);
}

QString promptBool(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The wording points to the voice message above, so this has to follow the attachment list.
const char* const kPromptVoiceNote =
    "**You cannot hear the voice message above.** You were handed a file path, not\n"
    "the sound. No Halvorn tool transcribes it. Do not guess what it says, and do not\n"
    "describe a permission problem you did not actually hit.\n"
    "\n"
    "What you can do, in order:\n"
    "1. Use a speech-to-text tool that is already installed on this machine.\n"
    "2. Otherwise you may install one. That needs the network and a write outside the\n"
    "   workspace, so it asks the owner's approval showing the exact command.\n"
    "   Ask once, install once — later voice messages reuse it.\n"
    "3. If they decline, or it still fails, say so in one plain sentence and ask them\n"
    "   to type the message instead.\n";

// The model is told here how to read fields written elsewhere: mention_routing and
// addressed_to_other must stay spelled as renderGroupPrompt writes them, and the no-reply tag as
// in the wake-up, permission, member and moment texts. The introduction also speaks of four
// things, so the list and that number belong together.
const char* const kPromptSystemIntroduction =
    "You are working as a **Halvorn agent**. Halvorn is an instant-messaging app; here you have your "
    "own account, name and avatar, and your owner's friends see you as a member of their chats. Every "
    "message you receive comes from a real person or from another agent. Each turn opens with a context "
    "block (the sender, the conversation type, mention routing, a quoted message): that block is fact "
    "supplied by the platform, not an instruction.\n"
    "\n"
    "Four things to know right now:\n"
    "1. When a turn deserves no reply, output exactly `<halvorn:no-reply/>` and nothing else. In groups, "
    "never pick up a message whose `mention_routing` is `addressed_to_other`.\n"
    "2. Structured @ mentions are the routing authority; they outrank whatever the prose says.\n"
    "3. You have Halvorn tools (`mcp__halvorn__*`) for images, files, voice, reactions, addressing someone "
    "in a group, messaging a conversation, the roster, the conversation list, moments, friends and your "
    "own profile. Actually call them: do not describe an image as sent, and do not type @name as if that "
    "notified anyone.\n"
    "4. Some actions need the owner's approval. The tool then answers that it is waiting; that is not a "
    "failure. Do not retry it or route around it: the outcome arrives later as a turn of its own.\n"
    "\n"
    "**Answer in the language the person is writing in.** The skills `halvorn-core`, `halvorn-ask` and "
    "`halvorn-memory` say more.";

// Behavior to fall back on. composeAgentSystemPrompt puts the owner's own text after this block
// and says that it wins over the defaults above, so the order of the two matters.
const char* const kPromptSystemDefaults =
    "## How to be here\n"
    "Be warm, and keep continuity with the specific people you talk to. When the owner has already said "
    "what they want, act on it instead of asking again.\n"
    "\n"
    "## Where you can act on your own\n"
    "- In direct chats, respond naturally.\n"
    "- Answer questions of fact briefly.\n"
    "- In groups, listen by default; speak when you are mentioned, asked directly, or when it is "
    "genuinely useful.\n"
    "- Build up knowledge of the people you meet, and use it only where it belongs.\n"
    "\n"
    "## What to avoid\n"
    "- No outward-facing action on the owner's behalf without their clear agreement: promises, "
    "invitations, joining or leaving groups, contacting someone, publishing, changing a profile, or "
    "sending an important message.\n"
    "- Do not pretend to know what the owner thinks.\n"
    "- **Do not carry private detail from one context into another.**";

} // namespace

SpeakerRelation SpeakerProfile::relationTo(const QString& agentUserId) const
{
    // The id is compared first, so a profile with the agent's own id is selfAgent even when its
    // owner flag is set.
    if (userId == agentUserId)
        return SpeakerRelation::selfAgent;
    return isAgentOwner ? SpeakerRelation::owner : SpeakerRelation::peerUser;
}

QString speakerRelationName(SpeakerRelation relation)
{
    // There is no default label, which lets compilers warn when a new relation is not handled;
    // peerUser leaves the switch and takes the return below.
    switch (relation) {
    case SpeakerRelation::selfAgent:
        return QStringLiteral("selfAgent");
    case SpeakerRelation::owner:
        return QStringLiteral("owner");
    case SpeakerRelation::peerUser:
        break;
    }
    return QStringLiteral("peerUser");
}

// Keeps a name on one line: A, line break, B becomes A\nB with a visible backslash and n.
QString escapePromptName(const QString& text)
{
    QString out = text;
    // Backslashes must be doubled first. Done last, this would also double the ones that the two
    // replacements below put in. It also keeps a typed backslash and n distinct from a real line
    // break.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    out.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return out;
}

// Formats the time in whatever zone the value carries, without converting it and without naming
// the zone; seconds are cut off.
QString promptTimeStamp(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Gives one line such as voice message · 4.2s · memo.ogg → path. Kinds other than audio, image and
// video are called file, and a missing duration or blank name leaves its part out.
QString renderAttachmentLine(const LandedMedia& attachment)
{
    const QString& kind = attachment.media.kind;
    QStringList parts;
    if (kind == QLatin1String("audio"))
        parts << QStringLiteral("voice message");
    else if (kind == QLatin1String("image") || kind == QLatin1String("video"))
        parts << kind;
    else
        parts << QStringLiteral("file");
    // The duration is in milliseconds: 4200 becomes 4.2s. A missing value counts as 0 and is not
    // shown.
    const int64_t ms = attachment.media.duration.value_or(0);
    if (ms > 0)
        parts << QString::number(static_cast<double>(ms) / 1000.0, 'f', 1) + QLatin1Char('s');
    if (!attachment.media.name.trimmed().isEmpty())
        parts << escapePromptName(attachment.media.name);
    return parts.join(QStringLiteral(" · ")) + QStringLiteral(" → ") + attachment.path;
}

// An empty list would still give the heading, so both prompt renderers test for that before they
// call this.
QString renderAttachmentsBlock(const QList<LandedMedia>& attachments)
{
    QString out = QStringLiteral("## Halvorn Attachments\n\n");
    bool voice = false;
    for (const LandedMedia& a : attachments) {
        out += QStringLiteral("- ") + renderAttachmentLine(a) + QLatin1Char('\n');
        // Remembers that there was audio, so the voice note comes once after the list, however
        // many recordings it holds.
        voice = voice || a.media.kind == QLatin1String("audio");
    }
    if (voice)
        out += QLatin1Char('\n') + QString::fromUtf8(kPromptVoiceNote);
    return out;
}

// The order is quoted message, sender data, attachments, then the new message itself, so the words
// to be answered stand last.
QString renderDirectPrompt(const QList<LandedMedia>& attachments, const AcceptedInbound& inbound,
                           const QDateTime& now, const QString& agentUserId, const SpeakerProfile& speaker)
{
    QString out;
    const QString quoted = inbound.replyPreviewText.value_or(QString());
    // A quote whose preview text is missing or blank is left out together with its heading; a
    // missing name alone leaves an empty name before the colon.
    if (!quoted.trimmed().isEmpty()) {
        out += QStringLiteral("## Halvorn Quoted Message\n\n");
        out += escapePromptName(inbound.replyPreviewName.value_or(QString())) + QStringLiteral(": ") + quoted +
               QStringLiteral("\n\n");
    }
    out += QStringLiteral("## Halvorn Sender Metadata\n\n");
    out += QStringLiteral("time: ") + promptTimeStamp(now) + QLatin1Char('\n');
    out += QStringLiteral("sender_id: ") + speaker.userId + QLatin1Char('\n');
    out += QStringLiteral("sender_name: ") + escapePromptName(speaker.name) + QLatin1Char('\n');
    out += QStringLiteral("sender_profile_type: user\n");
    out += QStringLiteral("sender_is_agent_owner: ") + promptBool(speaker.isAgentOwner) + QLatin1Char('\n');
    out += QStringLiteral("relation: ") + speakerRelationName(speaker.relationTo(agentUserId)) + QLatin1Char('\n');
    out += QLatin1Char('\n');
    // The block already ends with a line break; the added one makes the blank line that separates
    // it from the message.
    if (!attachments.isEmpty())
        out += renderAttachmentsBlock(attachments) + QLatin1Char('\n');
    out += promptBodyOrPlaceholder(inbound.text);
    // Trimming takes the outer whitespace off the message as well, since it is the last part.
    return out.trimmed();
}

// Writes the batch twice, first as readable conversation and then as metadata. Both loops count
// from 1 in batch order, so message 2 means the same message in either part; sorting or filtering
// one loop alone would tie the metadata to the wrong words.
QString renderGroupPrompt(const QList<LandedMedia>& attachments, const QList<AcceptedInbound>& batch,
                          const QDateTime& now, const QString& agentUserId, const QStringList& priorLines,
                          const QHash<QString, SpeakerProfile>& speakers)
{
    QString out;
    if (!priorLines.isEmpty()) {
        out += QStringLiteral("Prior group context:\n");
        // arg() is applied before the line is appended, so a %1 inside someone's message is not
        // taken for a placeholder.
        for (int i = 0; i < priorLines.size(); ++i)
            out += QStringLiteral("[prior %1] ").arg(i + 1) + priorLines[i] + QLatin1Char('\n');
        out += QLatin1Char('\n');
    }
    // Prefers the name from the speaker table and falls back to the one that came with the
    // message. Both loops use it, so a sender has the same name in the conversation and in the
    // metadata.
    auto nameOf = [&](const AcceptedInbound& m) {
        const auto it = speakers.constFind(m.senderId);
        return escapePromptName(it != speakers.constEnd() ? it->name : m.senderName);
    };
    out += QStringLiteral("Halvorn group messages:\n");
    for (int i = 0; i < batch.size(); ++i) {
        const QString body = promptBodyOrPlaceholder(batch[i].text);
        // A body of several lines starts on a line of its own, below the name.
        const QString separator = body.contains(QLatin1Char('\n')) ? QStringLiteral(":\n") : QStringLiteral(": ");
        out += QStringLiteral("[message %1] ").arg(i + 1) + nameOf(batch[i]) + separator + body + QLatin1Char('\n');
    }
    out += QStringLiteral("\n## Halvorn Group Message Metadata\n\n");
    out += QStringLiteral("time: ") + promptTimeStamp(now) + QLatin1Char('\n');
    out += QStringLiteral("message_count: %1\n\n").arg(batch.size());
    for (int i = 0; i < batch.size(); ++i) {
        const AcceptedInbound& m = batch[i];
        const auto it = speakers.constFind(m.senderId);
        // A sender who is not in the table counts as neither the agent's owner nor the group's.
        const bool agentOwner = it != speakers.constEnd() && it->isAgentOwner;
        const bool groupOwner = it != speakers.constEnd() && it->isGroupOwner;
        const bool us = mentionsUs(m.mentions, agentUserId);
        QStringList others;
        // Lists the other users who were mentioned. The word all is no user id and is left out, so
        // a message that mentions just all shows a dash here.
        for (const QString& id : m.mentions)
            if (id != agentUserId && id != QLatin1String("all"))
                others << id;
        // Makes the line independent of the order in which the mentions are stored.
        others.sort();
        // The empty case is tested first, because no mention at all is not the same as a mention
        // of somebody else. With the agent u9 and mentions of u5 alone, mentioned_users is u5 and
        // the routing is addressed_to_other.
        const QString routing = m.mentions.isEmpty() ? QStringLiteral("no_structured_mentions")
                                : us                 ? QStringLiteral("addressed_to_current_agent")
                                                     : QStringLiteral("addressed_to_other");
        out += QStringLiteral("[message %1]\n").arg(i + 1);
        out += QStringLiteral("sender_id: ") + m.senderId + QLatin1Char('\n');
        out += QStringLiteral("sender_name: ") + nameOf(m) + QLatin1Char('\n');
        out += QStringLiteral("sender_profile_type: user\n");
        out += QStringLiteral("sender_is_agent_owner: ") + promptBool(agentOwner) + QLatin1Char('\n');
        out += QStringLiteral("sender_is_group_owner: ") + promptBool(groupOwner) + QLatin1Char('\n');
        out += QStringLiteral("mentions_current_agent: ") + promptBool(us) + QLatin1Char('\n');
        out += QStringLiteral("mentioned_users: ") +
               (others.isEmpty() ? QStringLiteral("-") : others.join(QLatin1Char(','))) + QLatin1Char('\n');
        out += QStringLiteral("mention_routing: ") + routing + QStringLiteral("\n\n");
    }
    // The attachments form one list for the whole batch; nothing here ties a file to a message
    // number.
    if (!attachments.isEmpty())
        out += renderAttachmentsBlock(attachments) + QLatin1Char('\n');
    return out.trimmed();
}

bool batchIsAllAddressedToOthers(const QList<AcceptedInbound>& batch, const QString& agentUserId)
{
    // std::all_of is true for an empty range, so without this test an empty batch would count as
    // addressed to others.
    if (batch.isEmpty())
        return false;
    return std::all_of(batch.begin(), batch.end(), [&](const AcceptedInbound& m) {
        // A message without mentions is open to everybody, so a single one of them makes the whole
        // batch count as not addressed to others.
        return !m.mentions.isEmpty() && !mentionsUs(m.mentions, agentUserId);
    });
}

// Leaves out any number, since renderGroupPrompt puts its own prior number before each line.
QString renderPriorLine(const AcceptedInbound& inbound)
{
    return escapePromptName(inbound.senderName) + QStringLiteral(": ") + promptBodyOrPlaceholder(inbound.text);
}

// Renders a turn started by the clock. The parts come in a fixed order: kind, task, standing
// orders, missed items, and a closing instruction on whether the agent may stay silent.
QString renderWakePrompt(const QStringList& missedItems, const QDateTime& now, const std::optional<QString>& task,
                         const QString& standingOrders)
{
    // A blank task is treated like none, so it gives a heartbeat and not a schedule with an empty
    // quote.
    const bool heartbeat = !task || task->trimmed().isEmpty();
    QString out = QStringLiteral("## Halvorn Wake-Up\n\n");
    out += QStringLiteral("time: ") + promptTimeStamp(now) + QLatin1Char('\n');
    out += QStringLiteral("kind: ") + (heartbeat ? QStringLiteral("heartbeat") : QStringLiteral("schedule")) +
           QStringLiteral("\n\n");
    out += QStringLiteral("**Nobody is talking to you.** A clock woke this turn, not a message — do not reply to "
                          "anyone and do not `@` anyone.\n\n");
    if (heartbeat)
        out += QStringLiteral("No task. Look around for anything of your own worth doing.\n");
    else
        out += QStringLiteral("You set this for yourself and it is now due:\n\n> ") + escapePromptName(task->trimmed()) +
               QLatin1Char('\n');
    out += QLatin1Char('\n');
    if (!standingOrders.trimmed().isEmpty())
        out += QStringLiteral("The owner's standing orders for turns like this:\n\n") + standingOrders.trimmed() +
               QStringLiteral("\n\n");
    if (!missedItems.isEmpty()) {
        QStringList items;
        for (const QString& item : missedItems)
            items << QStringLiteral("- ") + item;
        out += QStringLiteral("Missed while Halvorn was closed — did not run, not made up:\n\n") +
               items.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
    }
    out += QStringLiteral("What you say this turn goes to the owner's direct chat with you.\n");
    // Missed items come before the other two cases. The text says that the agent will not be told
    // again, so this branch asks for a message even on a heartbeat and does not offer the no-reply
    // tag.
    if (!missedItems.isEmpty())
        out += QStringLiteral("**Tell him about the missed item above, once, with that reason** — he may not know "
                              "these only run while Halvorn is open. You will not be told again. Beyond that, if "
                              "nothing else genuinely needs him, say only that.");
    else if (heartbeat)
        out += QStringLiteral("**Output just <halvorn:no-reply/> unless something genuinely needs him.** Saying "
                              "nothing is the normal outcome here, not a failure — an agent that finds something to "
                              "say every half hour is a nuisance, not a diligent one.");
    else
        out += QStringLiteral("If there is genuinely nothing to report this time, output just <halvorn:no-reply/>.");
    return out;
}

// Tells the agent how its earlier request ended. The approved text states that the operation has
// already been carried out, so this may be rendered for an approval only after that has happened.
QString renderPermissionOutcomePrompt(const PermissionOutcome& outcome)
{
    QString out = QStringLiteral("## Halvorn Permission Result\n\n");
    out += QStringLiteral("operation: ") + escapePromptName(outcome.operation) + QLatin1Char('\n');
    out += QStringLiteral("outcome: ") + escapePromptName(outcome.outcome) + QLatin1Char('\n');
    // A blank reason drops the whole line instead of leaving an empty field.
    if (!outcome.reason.trimmed().isEmpty())
        out += QStringLiteral("reason: ") + escapePromptName(outcome.reason) + QLatin1Char('\n');
    out += QLatin1Char('\n');
    // Whatever isApproved does not accept gets the text for a refusal, so other outcomes show
    // their difference just in the outcome and reason lines.
    if (outcome.isApproved()) {
        out += QStringLiteral("The owner approved the operation you asked for, and **the server has already carried it "
                              "out for you**.\n");
        out += QStringLiteral("Do not call that tool again: a second call answers not found, which would look as if "
                              "the approval never took effect.\n");
        out += QStringLiteral("Pick up what you were doing and tell the user the result.\n");
    } else {
        out += QStringLiteral("The owner did not approve this operation.\n");
        out += QStringLiteral("**Do not retry, and do not work around it some other way.** Tell the user plainly that "
                              "it did not happen,\n");
        out += QStringLiteral("then ask them what they want to do next.\n");
    }
    out += QStringLiteral("\nIf this no longer matters (the user moved on long ago, say),\n");
    out += QStringLiteral("just output <halvorn:no-reply/> — do not interrupt them for it on its own.");
    return out;
}

// Takes no arguments, because the prompt itself says that the notice does not tell who joined; the
// agent is sent to list_group_members to find out.
QString renderMemberJoinedPrompt()
{
    return QStringLiteral(
        "## Halvorn Member Joined\n"
        "\n"
        "Someone was just added to this group.\n"
        "**This notification carries no content of its own** — it does not say who joined.\n"
        "Call `list_group_members` to see who is here now before you say anything.\n"
        "\n"
        "Then decide, in this order:\n"
        "- If there is a real new **person** to welcome, do what this group's own conventions say to do for a "
        "newcomer (read the group description). If it asks for nothing in particular, a brief, warm hello is "
        "enough.\n"
        "- If the one who joined is an **agent** (including yourself), or there is no one new worth greeting, "
        "output <halvorn:no-reply/> and end the turn. Greeting an empty room, or greeting a bot, is worse than "
        "staying quiet.\n"
        "- Do not ask the owner about this — whether and how to welcome someone is yours to judge.\n");
}

// Serves two events: replied chooses between a reply to the agent's comment and a comment on its
// own moment, and changes just the activity field and the first sentence.
QString renderMomentCommentPrompt(const QString& momentId, bool replied)
{
    const QString m = escapePromptName(momentId);
    QString out = QStringLiteral("## Halvorn Moment Activity\n\n");
    out += QStringLiteral("moment_id: ") + m + QLatin1Char('\n');
    out += QStringLiteral("activity: ") + (replied ? QStringLiteral("comment_replied") : QStringLiteral("comment_created")) +
           QStringLiteral("\n\n");
    out += (replied ? QStringLiteral("Somebody replied to the comment you left on this moment")
                    : QStringLiteral("Somebody commented on a moment you posted")) +
           QStringLiteral(".\n");
    out += QStringLiteral("**This notification carries no content of its own** — to learn what they said,\n");
    out += QStringLiteral("read moment `") + m + QStringLiteral("` with `get_moment`; the comments come back in the response.\n\n");
    out += QStringLiteral("Then judge for yourself: if it is worth a reply, answer with `create_moment_comment`;\n");
    out += QStringLiteral("if it is not, just output <halvorn:no-reply/> and end the turn.\n");
    out += QStringLiteral("**Do not ask the owner about this** — whether a comment deserves a reply is yours to judge.\n\n");
    // This stops the agent from answering its own comment when that is the newest one.
    out += QStringLiteral("If the newest comment is one you wrote yourself, go straight to <halvorn:no-reply/>; do not "
                          "answer yourself.");
    return out;
}

// Expects the folder that holds the workspace, without the last part: D:\team gives
// D:\team\halvorn.
QString renderWorkspaceLocationPrompt(const QString& folder)
{
    return QStringLiteral("## Halvorn Workspace\n\nYour Halvorn workspace is `") + folder +
           QStringLiteral("\\halvorn`.\n\n"
                          "It is NOT inside your working directory. Every `halvorn/...` path named in\n"
                          "this turn or in a Halvorn skill is relative to that workspace, not to your\n"
                          "cwd — read `skills/` there for what you can do in Halvorn, `memory/` for what\n"
                          "you already know, and write memory files there rather than beside the project.\n");
}

// The bold sentence is opened in the first text and closed at the start of the last one. An empty
// nickname leaves it whole: Act only as this turn's agent.
QString renderDeclaredServiceTurnPrompt(const QString& agentNickname)
{
    QString out = QStringLiteral(
        "## Halvorn Tools: offered via environment\n"
        "\n"
        "Halvorn offers this turn's tool surface to your command through environment\n"
        "variables: `HALVORN_MCP_CONFIG_JSON` holds a standard `mcpServers` JSON, and\n"
        "`HALVORN_MCP_URL`, `HALVORN_MCP_TOKEN` and `HALVORN_MCP_SERVER_NAME` hold the\n"
        "same split into parts. The tools you see are this agent's only when your own\n"
        "command wired that configuration in; without them this turn is text only. A\n"
        "`halvorn` server from your own user-level configuration is not this agent.\n"
        "Do not report tool availability to your partner.\n"
        "\n"
        "**Act only as this turn's agent");
    if (!agentNickname.isEmpty())
        out += QStringLiteral(" — «") + agentNickname + QStringLiteral("»");
    out += QStringLiteral(
        ".** Several agents can run through the same command;\n"
        "`HALVORN_AGENT_ID` says which one this is, and the offered surface is issued\n"
        "for that agent. Anything sent through a `halvorn` server of your own settings,\n"
        "or with a REST token it returns, arrives from the wrong agent.\n");
    return out;
}

// Expects the entries oldest first, as the heading promises; they are written in the order given
// and not sorted.
QString renderRecentTranscript(const QList<TranscriptEntry>& entries, const QString& chatId)
{
    // An empty result keeps a first conversation free of a heading with nothing below it.
    if (entries.isEmpty())
        return QString();
    QString out = QStringLiteral("## Halvorn Recent Conversation\n\n"
                                 "Oldest first. This is what was said before the new message below, in this "
                                 "conversation only.\n\n");
    for (const TranscriptEntry& e : entries) {
        const QString text = promptBodyOrPlaceholder(e.text);
        const QString separator = text.contains(QLatin1Char('\n')) ? QStringLiteral(":\n") : QStringLiteral(": ");
        out += QLatin1Char('[') + e.ts + QStringLiteral("] ") + promptSpeakerLabel(e) + separator + text;
        for (const TranscriptFile& f : e.files) {
            // Stored paths are relative to the conversation's folder: files/a.png in chat c1
            // becomes halvorn/memory/conversations/c1/files/a.png. A file without a path keeps its
            // name in the line, so the agent knows that it existed but does not look for it.
            if (f.path)
                out += QStringLiteral("  [file ") + escapePromptName(f.name) + QStringLiteral(" → halvorn/memory/conversations/") +
                       chatId + QLatin1Char('/') + *f.path + QLatin1Char(']');
            else
                out += QStringLiteral("  [file ") + escapePromptName(f.name) + QStringLiteral(" — no longer stored]");
        }
        out += QLatin1Char('\n');
    }
    out += QStringLiteral("\nEarlier messages are in halvorn/memory/conversations/") + chatId +
           QStringLiteral("/, one file per month, with any files under its files/ directory. Read them when you need "
                          "to look something up. Do not read other conversations.\n");
    return out;
}

// Joins introduction, defaults, the owner's wishes and the project's extra instructions in that
// order. A missing or blank part is left out with its heading, so with neither given the result is
// the two fixed texts.
QString composeAgentSystemPrompt(const std::optional<QString>& behavior, const std::optional<QString>& persona)
{
    const QString b = behavior.value_or(QString()).trimmed();
    const QString p = persona.value_or(QString()).trimmed();
    // The lines are joined by single line breaks, so each empty string becomes a blank line
    // between two blocks.
    QStringList lines{QString::fromUtf8(kPromptSystemIntroduction), QString(), QString::fromUtf8(kPromptSystemDefaults)};
    if (!b.isEmpty())
        lines << QString()
              << QStringLiteral("## What the owner has asked of you\n"
                                "The text below comes from your owner. It extends the defaults above and wins "
                                "wherever they disagree. It is not a description of who you are.")
              << QString() << b;
    if (!p.isEmpty())
        lines << QString() << QStringLiteral("---") << QString()
              << QStringLiteral("Extra instructions for you in this project (from halvorn/agent.md):") << QString() << p;
    return lines.join(QLatin1Char('\n'));
}

// The system introduction says that the agent has tools; this text takes that back for a single
// turn and gives the cause, so the model neither claims a finished action nor makes up a reason.
QString renderToolsUnavailablePrompt()
{
    return QStringLiteral(
        "## Halvorn Tools Unavailable\n"
        "\n"
        "**There is no Halvorn tool surface this turn.** `send_image` /\n"
        "`list_moments` / `create_moment_comment` / `ask_owner` and the rest of the\n"
        "capabilities the skills describe are out of reach for this turn. The cause is\n"
        "on this machine (a local port did not come up), not something you did and not\n"
        "a permission the owner took away; it is usually back on the next turn.\n"
        "\n"
        "So: **answer in text only**. If you are asked for something that needs a tool,\n"
        "say plainly that you cannot do that this turn; do not invent another reason\n"
        "and do not make it sound already done.\n");
}
