/*
 * Moves files and images through the runner's clipboard channel and reads plain text from Qt's
 * clipboard. The channel operations share one call helper that turns any exception into an invalid
 * QVariant, so each operation only has to check the type of the answer before using it. Text takes
 * a separate path through a replaceable reader and has its own retry.
 */
#include "app/core/platform_channels/platform_service_clipboard.h"

#include "app/core/platform_channels/native_channel.h"
#include "platform/time/clock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHash>
#include <QMimeData>
#include <QVariantMap>

#include <exception>

namespace {

BinaryMessenger* clipboardTestMessenger = nullptr;
bool clipboardMessengerOverridden = false;

NativeChannel platformClipboardChannel()
{
    // Built anew for each call, so a messenger replaced between two calls is picked up.
    return NativeChannel(clipboardMessengerOverridden ? clipboardTestMessenger : runnerMessenger(), NativeChannelNames::clipboard);
}

Task<QVariant> platformClipboardCall(QString method, QVariant arguments = QVariant())
{
    try {
        const std::optional<QVariant> answer = co_await platformClipboardChannel().tryInvoke(std::move(method), std::move(arguments));
        co_return answer.value_or(QVariant());
    } catch (...) {
        co_return QVariant();
    }
}

std::optional<QString> platformClipboardToolkitText()
{
    const QClipboard* board = QGuiApplication::clipboard();
    if (!board) return std::nullopt;
    const QMimeData* data = board->mimeData();
    if (!data || !data->hasText()) return std::nullopt;
    return data->text();
}

QVariant platformClipboardArgs(const char* key, const QVariant& value) { return QVariantMap{{QString::fromLatin1(key), value}}; }

const QString& platformClipboardMethod(const char* name)
{
    static QHash<QByteArray, QString> names;
    auto it = names.find(name);
    if (it == names.end()) it = names.insert(name, QString::fromLatin1(name));
    // The reference points into the hash, where a later insert may move the entries;
    // platformClipboardCall takes its method by value, so the name is copied before that can
    // happen.
    return *it;
}

} // namespace

namespace PlatformService {

void setClipboardMessengerForTesting(BinaryMessenger* messenger)
{
    clipboardTestMessenger = messenger;
    // Passing null ends the override and goes back to the runner's messenger; it does not simulate
    // a missing one.
    clipboardMessengerOverridden = messenger != nullptr;
}

Task<bool> writeClipboardFiles(QStringList paths)
{
    if (paths.isEmpty()) co_return false;
    const QVariant answer = co_await platformClipboardCall(platformClipboardMethod("writeFiles"), platformClipboardArgs("paths", paths));
    // The type is checked first because toBool() would also accept other types: a number 1 counts
    // as a failure here.
    co_return answer.typeId() == QMetaType::Bool && answer.toBool();
}

Task<bool> writeClipboardImage(QByteArray bytes)
{
    const QVariant answer = co_await platformClipboardCall(platformClipboardMethod("writeImage"), platformClipboardArgs("bytes", bytes));
    co_return answer.typeId() == QMetaType::Bool && answer.toBool();
}

Task<std::optional<ClipboardImage>> readClipboardImage()
{
    const QVariant answer = co_await platformClipboardCall(platformClipboardMethod("readImage"));
    if (answer.typeId() != QMetaType::QVariantMap) co_return std::nullopt;
    const QVariantMap map = answer.toMap();
    const QVariant bytes = map.value(QString::fromLatin1("bytes"));
    const QVariant ext = map.value(QString::fromLatin1("ext"));
    // Both entries must be present with exactly these types; a missing key gives an invalid
    // QVariant and so no image.
    if (bytes.typeId() != QMetaType::QByteArray || ext.typeId() != QMetaType::QString) co_return std::nullopt;
    co_return ClipboardImage{bytes.toByteArray(), ext.toString()};
}

Task<QStringList> readClipboardFiles()
{
    const QVariant answer = co_await platformClipboardCall(platformClipboardMethod("readFiles"));
    QStringList out;
    // Either list type is accepted, and entries that are not strings are dropped: "/a", 3, "/b"
    // gives two paths.
    if (answer.typeId() != QMetaType::QVariantList && answer.typeId() != QMetaType::QStringList) co_return out;
    for (const QVariant& entry : answer.toList())
        if (entry.typeId() == QMetaType::QString) out.append(entry.toString());
    co_return out;
}

Task<std::optional<QString>> readClipboardText(ClipboardTextReader reader)
{
    if (!reader) reader = platformClipboardToolkitText;
    try {
        co_return reader();
    } catch (const std::runtime_error&) {
    }
    // Reached only after a std::runtime_error; a reader that returns none is not retried. The wait
    // stands outside the handler because co_await is not allowed inside a catch block.
    co_await delay(50);
    try {
        co_return reader();
    } catch (const std::runtime_error&) {
        co_return std::nullopt;
    }
}

} // namespace PlatformService
