// Stand-ins for the public site's legal documents, one page per document and language, and for
// its report page, so the About section's links and a profile's report open something when the
// run command points the client here.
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

// The report page names what it was given; a report without its facts is refused.
FakeResponse reportPage(const RecordedRequest& r)
{
    const QString type = r.queryValue(QStringLiteral("type"));
    const QString target = r.queryValue(QStringLiteral("target_id"));
    const QString reason = r.queryValue(QStringLiteral("reason"));
    if (type.isEmpty() || target.isEmpty() || reason.isEmpty())
        return FakeResponse::status(400, "type, target_id and reason required", "text/plain");
    const QString lang = r.queryValue(QStringLiteral("lang")).isEmpty() ? QStringLiteral("en") : r.queryValue(QStringLiteral("lang"));
    const QString page = QStringLiteral("<!doctype html><html lang=\"%1\"><head><meta charset=\"utf-8\"><title>Halvorn report</title>"
                                        "</head><body><h1>Halvorn: report (%1)</h1><p>Reported %2 %3 for %4.</p>"
                                        "<p>A stand-in page of the local chat service.</p></body></html>")
                             .arg(lang.toHtmlEscaped(), type.toHtmlEscaped(), target.toHtmlEscaped(), reason.toHtmlEscaped());
    return FakeResponse::status(200, page.toUtf8(), "text/html; charset=utf-8");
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
    fake_.route("GET", "/halvorn/report").handle(reportPage);
}

} // namespace testsupport
