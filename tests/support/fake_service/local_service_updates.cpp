// App updates: the version record of each platform and the files it points to. With
// HALVORN_LOCAL_UPDATE_BUILD set to a build number, the service offers that build (as
// "0.<build>.0") and serves a small update archive and a signature no build key accepts, so
// the offer and the failed stage can be seen; without it, no newer build exists.

#include "tests/support/fake_service/fake_update_files.h"
#include "tests/support/fake_service/local_service.h"

namespace testsupport {

namespace {

// An empty zip archive: the end-of-central-directory record alone.
QByteArray emptyUpdateArchive()
{
    QByteArray out("PK\x05\x06", 4);
    out.append(18, '\0');
    return out;
}

} // namespace

void LocalChatService::installUpdateRoutes()
{
    bool ok = false;
    const int64_t offered = qEnvironmentVariable("HALVORN_LOCAL_UPDATE_BUILD").toLongLong(&ok);
    const int64_t build = ok && offered > 0 ? offered : 0;
    const QString file = QStringLiteral("/downloads/halvorn-update-%1.zip").arg(build);
    if (build > 0) {
        auto archive = std::make_shared<FakeServedFile>();
        archive->bytes = emptyUpdateArchive();
        serveFile(fake_, file, archive);
        auto signature = std::make_shared<FakeServedFile>();
        signature->bytes = QByteArray(64, '\0');
        serveFile(fake_, file + QStringLiteral(".sig"), signature);
    }
    onPublic("GET", "/app/versions/*", [this, build, file](const RecordedRequest&) {
        Json version = {{"version_name", build > 0 ? "0." + std::to_string(build) + ".0" : ""},
                        {"version_code", build},
                        {"min_version_code", 0},
                        {"download_url", build > 0 ? (fake_.origin() + file).toStdString() : ""},
                        {"description", build > 0 ? "A newer build from the local service." : ""},
                        {"description_i18n", Json::object()}};
        return FakeResponse::ok({{"version", version}});
    });
}

} // namespace testsupport
