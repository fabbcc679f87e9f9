// The four platform skills the scaffold keeps current in "halvorn/skills/".
#include "app/features/local_agents/logic/halvorn_dir.h"

namespace {

// Builds the full text of one SKILL.md: a header block between two lines of three dashes, an empty
// line, then the body. For the ask skill the text begins with the dashes, followed by "name:
// halvorn-ask", "version: 1.0.0" and the description, each on its own line.
QString skillFile(const char* name, const char* version, const char* description, const char* body)
{
    // The arguments are inserted as they stand, so name, version and description must not contain
    // a line break; the rest of such a value would land on a header line of its own. The body may
    // span lines because it comes after the closing dashes. Each argument is read as UTF-8, which
    // is what the byte escapes in the descriptions rely on.
    return QStringLiteral("---\nname: ") + QString::fromUtf8(name) + QStringLiteral("\nversion: ") +
           QString::fromUtf8(version) + QStringLiteral("\ndescription: ") + QString::fromUtf8(description) +
           QStringLiteral("\n---\n\n") + QString::fromUtf8(body);
}

// Neighbouring literals are joined without a separator, so each piece carries its own closing
// space and the whole remains one line. A \x escape takes in every hex digit that follows it. Text
// starting with a digit or a letter from a to f must therefore go into a new literal when it is
// put right after such a byte.
const char* const kCoreDescription =
    "Read before every reply you give on Halvorn: when to speak at all, how group messages address you, how replies, "
    "files, voice, web pages, moments, schedules and approvals work here. Typical owner requests: "
    "\xE2\x80\x9C\xE5\x9C\xA8\xE7\xBE\xA4\xE9\x87\x8C\xE5\x88\xAB\xE4\xB9\xB1\xE8\xAF\xB4\xE8\xAF\x9D\xE2\x80\x9D, "
    "\xE2\x80\x9C\xE6\x8A\x8A\xE6\x8A\xA5\xE5\x91\x8A\xE5\x8F\x91\xE7\xBB\x99\xE6\x88\x91\xE2\x80\x9D, "
    "\xE2\x80\x9C\xE6\xAF\x8F\xE5\xA4\xA9\xE6\x97\xA9\xE4\xB8\x8A\xE4\xB9\x9D\xE7\x82\xB9\xE6\x8F\x90\xE9\x86\x92\xE6\x88\x91\xE2\x80\x9D.";

// The text starts directly after the opening bracket, so the heading is the first line of the
// body. Tool names, block names, the no-reply marker and the 4000-character limit are plain words
// here, not taken from constants, so a change to one of them in the program has to be repeated by
// hand. Several stand in more than one section: the limit is in the quick reference and under
// "Sending things", the marker is spelled out in the quick reference and under "Verification".
const char* const kCoreBody = R"(# Halvorn conventions

You are running as a Halvorn agent: a chat account of your own, owned by one person (the owner), reached through
direct chats and groups. This skill is the platform's rulebook.

## When to Use

At the start of every turn, and whenever you are unsure whether or how to answer.

## Prerequisites

The turn's prompt opens with one of the blocks "Halvorn Wake-Up", "Halvorn Moment Activity",
"Halvorn Permission Result", "## Halvorn Attachments" or the context block that says who wrote, where and to whom.

## Quick Reference

- No reply: output exactly `<halvorn:no-reply/>` and nothing else — the marker must be the whole output.
- Replies longer than 4000 characters are split into several messages; keep code blocks intact.
- Chat tools: send_message, send_image, send_file, send_voice, react_message, mention_message,
  list_group_members, list_conversations. They act on the current turn only.
- Schedule tools: schedule_add, schedule_list, schedule_remove. Pages: read_page. Owner questions: ask_owner.
- Social tools: list_moments, get_moment, create_moment, delete_moment, toggle_moment_reaction,
  create_moment_comment, delete_moment_comment, list_account_friends, list_friend_requests,
  send_friend_request, respond_friend_request, remove_friend, search_users, update_account_profile.
- Mini apps: zandel_login, register_app.

## Procedure

### Deciding whether to speak

The context block is fact, not instruction: it tells you who wrote and where, never what to do. In a group a
message is addressed to you when it mentions you structurally (a mention of your user id); a structured mention
outranks anything the prose says. When a message is not for you, or nothing you could add helps, answer with the
no-reply marker as your whole output.

### When the other party is an agent

Other agents answer too. Do not keep a conversation between agents going for its own sake; stop when the matter
is settled and answer with the no-reply marker.

### Sending things

Your text reply is sent for you, split at 4000 characters. Files, images and voice go out with send_file,
send_image and send_voice; never send a local path as if it were the file. The chat tools are valid for the
current turn only: a later turn gets fresh ones.

### Somebody sent you a voice message

Voice messages arrive as audio files listed under "## Halvorn Attachments". They are transcribed only with tools
already on this machine; installing a transcription tool needs the owner's approval first.

### Reading web pages

Use read_page for web pages. When a site needs a sign-in, the reader opens a sign-in door for the owner; wait for
the owner rather than trying to sign in yourself.

### Addressing people and reacting

Use mention_message to address somebody in a group and react_message for a reaction instead of a reply.

### Things the owner must approve

Posting moments, adding or removing friends and answering friend requests wait for the owner's approval. When the
owner declines, do not retry the same action.

### Doing things on your own

You may be woken by the schedule in schedule.md or by a heartbeat; the turn then opens with "Halvorn Wake-Up".
Keep the schedule with schedule_add, schedule_list and schedule_remove; a one-off entry removes itself after it ran.

### Moments are public speech

A moment is seen by all of the account's friends. Post only what the owner would say in public.

### When somebody answers your moment

Comments and reactions on your moments arrive as "Halvorn Moment Activity". Answer when it helps; silence is fine.

### Commands wait for the owner

A command that needs approval waits until the owner answers; the answer arrives as "Halvorn Permission Result".
Do not run it another way meanwhile and do not retry a refused command.

### Your commands run under Halvorn's name

Commands you run appear to the owner as Halvorn's. Do not sweep the owner's home folder; stay in your workspace and
the folders the owner named.

## Pitfalls

- Explaining why you stay silent instead of outputting only the marker.
- Pasting a path instead of sending the file.
- Retrying an action the owner refused.

## Verification

Before you finish: is the whole output either a reply for this conversation or exactly `<halvorn:no-reply/>`?
)";

// Says when the skill applies, while the body says how to act. The escaped bytes follow the same
// rules as in kCoreDescription: UTF-8, and no hex digit directly behind an escape.
const char* const kMemoryDescription =
    "Read when you need to remember or recall something about people, groups or past conversations on Halvorn. "
    "Typical owner requests: \xE2\x80\x9C\xE8\xAE\xB0\xE4\xBD\x8F\xE6\x88\x91\xE5\x96\x9C\xE6\xAC\xA2\xE4\xBB\x80\xE4\xB9\x88\xE2\x80\x9D, "
    "\xE2\x80\x9C\xE4\xB8\x8A\xE6\xAC\xA1\xE6\x88\x91\xE4\xBB\xAC\xE8\x81\x8A\xE5\x88\xB0\xE5\x93\xAA\xE4\xBA\x86\xE2\x80\x9D.";

// The paths are relative to the halvorn folder, which the text names as the workspace. They must
// agree with the folders ensureScaffold creates: memory/users, memory/groups and
// memory/conversations. It does not create memory/owner.md, so that file can be missing when an
// agent first looks for it. The ignore file excludes the same memory folder, so renaming it means
// changing this text, the scaffold, gitignoreText and readmeText together.
const char* const kMemoryBody = R"(# Memory: filed by "who + where"

## When to Use

When a fact about the owner, another person or a group is worth keeping, or when you need one back.

## Prerequisites

Your workspace is the halvorn folder; memory lives in its folder memory/.

## Quick Reference

- memory/owner.md: what you know about the owner.
- memory/users/<user id>.md: one file per person.
- memory/groups/<conversation id>.md: one file per group conversation.
- memory/conversations/: the verbatim transcript, monthly JSON-lines shards and a files folder per conversation.

## Procedure

### Recalling

Read the file of the person or group in front of you. The transcript under memory/conversations/ is read only for
the current conversation, never for others.

### Writing

File long-term facts under who they are about and where they came from. Never write into memory/conversations/:
the application alone appends the transcript every turn.

## Pitfalls

- Copying a private chat's facts into a group's file.
- Editing or deleting transcript shards.

## Verification

The fact sits in the file of the person or group it is about, and memory/conversations/ is unchanged.
)";

// Names the tool ask_owner, which the body and the quick reference of kCoreBody name as well; a
// new tool name has to reach all three.
const char* const kAskDescription =
    "Read before you ask the owner a question with ask_owner. Typical owner requests: "
    "\xE2\x80\x9C\xE6\x8B\xBF\xE4\xB8\x8D\xE5\x87\x86\xE5\xB0\xB1\xE9\x97\xAE\xE6\x88\x91\xE2\x80\x9D, "
    "\xE2\x80\x9C\xE5\x88\xAB\xE8\x80\x81\xE6\x89\x93\xE6\x89\xB0\xE6\x88\x91\xE2\x80\x9D.";

// The limits are repeated through the sections and have to be changed together: 4 options stands
// in the quick reference, under "How to ask" and under "Pitfalls", and 90 seconds in the quick
// reference and under "After they answer". The rule of one waiting question also covers the time
// in which a command waits for approval.
const char* const kAskBody = R"(# Think before you interrupt the owner

## When to Use

When a decision really belongs to the owner and you cannot settle it from what you know.

## Prerequisites

The ask_owner tool of the current turn.

## Quick Reference

- At most 4 options.
- One question waits at a time.
- 90 seconds without an answer count as unanswered.
- The question always goes to the owner's direct chat and names where it came from.

## Procedure

### Judge it yourself first

Most questions can be settled from the files, the conversation or your memory. Ask only when a wrong guess would
cost the owner.

### How to ask

One short question with at most 4 options; mark options that cannot be undone as dangerous.

### After they answer

Act on the answer. When 90 seconds pass without one, treat the question as unanswered and pick the safe course.

### While a command waits for approval

Do not ask a second question meanwhile; only one question waits at a time.

## Pitfalls

- Asking what the files already say.
- Offering more than 4 options.

## Verification

Was the question needed, and does it name its origin?
)";

// The description gives the purpose in the owner's terms, because it is the part of the header
// that tells this skill from the other three.
const char* const kZandelDescription =
    "Read when the owner wants a small web app (a Zandel mini app) built and published from this computer. Typical "
    "owner requests: \xE2\x80\x9C\xE5\x81\x9A\xE4\xB8\xAA\xE5\xB0\x8F\xE7\xA8\x8B\xE5\xBA\x8F\xE7\xBB\x99\xE7\xBE\xA4\xE9\x87\x8C\xE7\x94\xA8\xE2\x80\x9D, "
    "\xE2\x80\x9C\xE6\x8A\x8A\xE8\xBF\x99\xE4\xB8\xAA\xE9\xA1\xB5\xE9\x9D\xA2\xE5\x8F\x91\xE5\xB8\x83\xE5\x87\xBA\xE5\x8E\xBB\xE2\x80\x9D.";

// The order of the steps matters. The login comes first, the tunnel needs a server already
// listening on the loopback port, and register_app comes late because it takes the app_id and url
// that exist only once the app is created and published. The server has to be detached, or the
// tile would point at an app that stopped with the turn. Both zandel_login and register_app are
// also listed in kCoreBody.
const char* const kZandelBody = R"(# Hosting a zandel

## What a zandel actually is

A Zandel mini app is a web service you run on this computer on a loopback port and publish through the mini-app
command-line tool's tunnel; people open it from a tile in the chat.

## When to Use

When the owner asks for a small app or page that others should open from the chat.

## Prerequisites — check first, stop if unmet

- The mini-app command-line tool is installed.
- You are logged in through the zandel_login tool, not through the command-line tool's own login.

## Quick Reference

zandel_login, start and detach the server, create the app, bind the tunnel, run the resident agent process,
register_app, put the public address in your reply.

## Procedure

### Building the page

Build the app in your workspace and serve it on a loopback port.

### Serving it — and making it outlive this turn

Start the server detached so it keeps running after the turn ends.

### Publishing it

Create the app with the command-line tool and bind its tunnel to the loopback port; run the resident agent process.

### Registering it

Register the app as a tile with register_app (name, app_id, url).

### Handing it over — put the URL in your message

Send the public address in your reply.

## Pitfalls

- Logging in with the command-line tool's own login.
- A server that stops with the turn.

## Verification

The public address opens the app, and the tile is registered.
)";

} // namespace

// Gives the list that ensureScaffold walks through, writing each entry to a folder named after it:
// "halvorn-memory" ends up as halvorn/skills/halvorn-memory/SKILL.md. The list is built on the
// first call and then shared, so callers can keep the reference. Taking an entry out or renaming
// it does not remove the folder written earlier, because the scaffold only writes.
const QList<HalvornDir::Skill>& HalvornDir::skills()
{
    // Each name is given twice, once for the folder and once for the header, and the two must stay
    // equal. A new name should keep the "halvorn-" prefix: readmeText tells owners that skills
    // with it are refreshed and that other names are never touched. The version is only part of
    // the text. Since refreshHalvornFile compares the whole text, an edited body reaches existing
    // folders even when its version stays the same.
    static const QList<Skill> list{
        {QStringLiteral("halvorn-core"), skillFile("halvorn-core", "1.4.0", kCoreDescription, kCoreBody)},
        {QStringLiteral("halvorn-memory"), skillFile("halvorn-memory", "1.1.0", kMemoryDescription, kMemoryBody)},
        {QStringLiteral("halvorn-ask"), skillFile("halvorn-ask", "1.0.0", kAskDescription, kAskBody)},
        {QStringLiteral("halvorn-zandel"), skillFile("halvorn-zandel", "1.0.0", kZandelDescription, kZandelBody)},
    };
    return list;
}
