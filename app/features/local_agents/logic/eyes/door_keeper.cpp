/*
 * Words the agent's answer for a page that needs a sign-in or came back empty after rendering. In
 * both functions doorOffered chooses between announcing a waiting card and suggesting a
 * screenshot.
 */
#include "app/features/local_agents/logic/eyes/door_keeper.h"

#include "app/features/local_agents/logic/eyes/render_memory.h"

QString loginWallSentence(const QUrl& uri, bool doorOffered)
{
    const QString key = renderMemoryKey(uri);
    // Pass true only when a door was really requested: the text states as fact that a card is
    // waiting and tells the agent to stop there.
    if (doorOffered)
        return QStringLiteral("That page is behind a sign-in for ") + key +
               QStringLiteral(". **I have just asked the owner to open the door** — a card is waiting in your direct "
                              "chat with him, and a browser window opens when he taps it. Tell him plainly that you "
                              "asked, and stop there: do not ask for a password or a code, and do not try the page "
                              "again — the moment he signs in you will be given the page to read.");
    return QStringLiteral("That page is behind a sign-in for ") + key +
           QStringLiteral(", which I don't have. If it's important, a screenshot works.");
}

QString renderedShellSentence(const QUrl& uri, bool doorOffered)
{
    if (doorOffered)
        return QStringLiteral("I opened that page in a real browser and it still came back empty — most often that "
                              "means ") +
               renderMemoryKey(uri) +
               QStringLiteral(" only shows this to someone signed in. **I have just asked the owner to open the door** "
                              "— a card is waiting in your direct chat with him. Tell him you asked, and stop there: "
                              "no passwords, no codes, no retrying — you will be handed the page once he signs in.");
    // Without an offer the site is not named and the sign-in is only called possible, since an
    // empty page does not prove that one is needed.
    return QStringLiteral("I opened that page in a real browser and it still came back empty — there may be nothing "
                          "there without signing in. If it's important, a screenshot works.");
}
