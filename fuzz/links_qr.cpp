// Links and QR codes from outside: the first line of the input is a link or a QR code's text,
// read by the application's link parsers, the mini-app link readers and the outside-launch gate;
// the rest is the service's answer to resolving that QR text and to a QR sign-in session; the
// whole input is also scanned as an image that may show a code.
#include "app/core/links/deep_link.h"
#include "app/core/links/deep_link_checks.h"
#include "app/core/links/external_launch_gate.h"
#include "app/core/text/zandel_link.h"
#include "app/features/auth/data/qr_login_api.h"
#include "app/features/contacts/data/qr_resolve_repository.h"
#include "app/features/contacts/logic/qr_image_decoder.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype newline = bytes.indexOf('\n');
    const QString text = QString::fromUtf8(newline < 0 ? bytes : bytes.left(newline));
    const QByteArray rest = newline < 0 ? QByteArray() : bytes.mid(newline + 1);

    for (const QUrl& url : {QUrl(text), QUrl(text, QUrl::StrictMode), QUrl::fromUserInput(text)}) {
        (void)userIdForDeepLink(url);
        (void)agentImageCodeForDeepLink(url);
        (void)isRoutableDeepLink(url);
        (void)chatRequestedForDeepLink(url);
        if (const std::optional<QUrl> inner = uriFromAndroidIntent(url)) (void)isAcceptedDeepLink(*inner);
        (void)isRoutableDeepLinkNavigation(url);
        (void)isAcceptedDeepLink(url);
        (void)draftForDeepLink(url);
        (void)externalLaunchGateFor(url);
    }
    (void)hasUserIdForm(text);
    (void)isZandelUrl(text);
    (void)firstZandelUrl(text);
    (void)isBareZandelLink(text);
    (void)zandelHostKey(text);
    (void)zandelUrlWithLang(text, QStringLiteral("de"));

    if (const std::optional<Json> answer = json::tryParse(rest.toStdString())) {
        try {
            (void)QrResolveRepository::readAnswer(text, *answer);
        } catch (const std::exception&) {
        }
        try {
            (void)QrSession::fromJson(*answer);
        } catch (const std::exception&) {
        }
        try {
            (void)QrStatus::fromJson(*answer);
        } catch (const std::exception&) {
        }
    }
    (void)decodeQrBytes(bytes);
    return 0;
}
