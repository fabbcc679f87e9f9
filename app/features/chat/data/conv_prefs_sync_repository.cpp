/*
 * Reads or changes one set of conversation ids at the path given on construction. Both calls
 * decode the reply the same way, so callers get the service's set and not a local merge of their
 * delta.
 */
#include "app/features/chat/data/conv_prefs_sync_repository.h"

namespace {

// A number is kept as its JSON text, so 42 becomes "42"; null becomes the empty text, which
// idsFromData drops.
QString idText(const Json& v)
{
    if (v.is_string()) return json::toQString(v.get<std::string>());
    if (v.is_null()) return QString();
    return json::toQString(v.dump());
}

Json idList(const QList<QString>& ids)
{
    Json list = Json::array();
    for (const QString& id : ids) list.push_back(json::toStd(id));
    return list;
}

} // namespace

QList<QString> ConvPrefsSyncRepository::idsFromData(const Json& envelope)
{
    QList<QString> out;
    if (!envelope.is_object()) return out;
    auto data = envelope.find("data");
    if (data == envelope.end() || !data->is_object()) return out;
    auto ids = data->find("ids");
    if (ids == data->end() || !ids->is_array()) return out;
    for (const Json& v : *ids) {
        const QString id = idText(v);
        // Compared after conversion to text: ["a", 7, "7", null] yields "a", "7".
        if (!id.isEmpty() && !out.contains(id)) out.push_back(id);
    }
    return out;
}

Task<QList<QString>> ConvPrefsSyncRepository::fetch()
{
    Json envelope = co_await api_->get(path_);
    co_return idsFromData(envelope);
}

Task<QList<QString>> ConvPrefsSyncRepository::push(QList<QString> add, ConvPrefsPushOptions options)
{
    Json body = Json::object();
    body["add"] = idList(add);
    body["remove"] = idList(options.remove);
    Json envelope = co_await api_->post(path_, std::move(body));
    co_return idsFromData(envelope);
}
