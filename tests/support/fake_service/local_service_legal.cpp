// Stand-ins for the public site's legal documents, one page per document and language, so
// the About section's links open something when the run command points the client here.
#include "tests/support/fake_service/local_service.h"

namespace testsupport {

namespace {

QByteArray legalPage(const QByteArray& language, const QByteArray& document)
{
    const QByteArray lang = language.isEmpty() ? QByteArray("en") : language;
    return "<!doctype html><html lang=\"" + lang + "\"><head><meta charset=\"utf-8\"><title>Halvorn " + document +
           "</title></head><body><h1>Halvorn: " + document + " (" + lang +
           ")</h1><p>A stand-in page of the local chat service.</p></body></html>";
}

bool knownDocument(const QByteArray& word)
{
    return word == "terms" || word == "agent-terms" || word == "privacy";
}

} // namespace

void LocalChatService::installLegalPages()
{
    auto serve = [](const RecordedRequest& r) {
        const QList<QByteArray> parts = r.path.split('/');
        // "/halvorn/legal/<doc>" or "/<language>/halvorn/legal/<doc>".
        const QByteArray document = parts.last();
        const QByteArray language = parts.size() == 5 ? parts[1] : QByteArray();
        if (!knownDocument(document)) return FakeResponse::status(404, "no such document", "text/plain");
        return FakeResponse::status(200, legalPage(language, document), "text/html; charset=utf-8");
    };
    fake_.route("GET", "/halvorn/legal/*").handle(serve);
    fake_.route("GET", "/*/halvorn/legal/*").handle(serve);
}

} // namespace testsupport
