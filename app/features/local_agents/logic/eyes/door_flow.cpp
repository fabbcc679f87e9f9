/*
 * Takes a site from a sign-in request to a wake task, with the outside work done by the hooks.
 * requestDoor filters the request, marks the site as in flight and starts run in the background. A
 * refusal or an unfinished sign-in ends the flow quietly, and the mark is cleared on failure too.
 */
#include "app/features/local_agents/logic/eyes/door_flow.h"

#include "app/features/local_agents/logic/eyes/render_memory.h"
#include "platform/async/fire_and_forget.h"
#include "platform/log/logger.h"

QString doorOpenedTask(const QUrl& uri)
{
    return QStringLiteral("The owner just signed in for you, in the browser window he opened. Read ") + uri.toString() +
           QStringLiteral(" now — you should be able to see it this time — and carry on the conversation where it "
                          "stopped, as if you had never been interrupted. Do not thank him at length; just pick it up. "
                          "If it is still blocked, say so once, plainly, and do not ask again.");
}

DoorFlow::DoorFlow(bool groupTurn, bool ownerChatKnown, Hooks hooks)
    : groupTurn_(groupTurn), ownerChatKnown_(ownerChatKnown), hooks_(std::move(hooks))
{
}

void DoorFlow::requestDoor(const QUrl& uri)
{
    if (groupTurn_ || !ownerChatKnown_) return;
    const QString key = renderMemoryKey(uri);
    if (key.isEmpty() || inFlight_.contains(key)) return;
    // The mark is set before run starts, so a second request for the same site is dropped.
    inFlight_.insert(key);
    fireAndForget("eyes.door", run(uri, key));
}

Task<void> DoorFlow::run(QUrl uri, QString siteKey)
{
    // The turn may end while the owner decides; the flow keeps itself alive until it is done.
    std::shared_ptr<DoorFlow> self = shared_from_this();
    try {
        const bool open = co_await hooks_.askOwner(siteKey);
        bool signedIn = false;
        if (open) signedIn = co_await hooks_.openDoor(uri, siteKey);
        if (signedIn) {
            // The site is remembered before the agent is woken; if remembering throws, no wake
            // task runs.
            co_await hooks_.remember(siteKey);
            co_await hooks_.runTask(doorOpenedTask(uri));
        }
    } catch (...) {
        if (hooks_.onError) hooks_.onError(std::current_exception());
        else debugPrint("[eyes] door flow failed: " + errorText(std::current_exception()) + "\n");
    }
    // Since runTask is awaited, the site stays in flight until that task completes.
    inFlight_.remove(siteKey);
}
