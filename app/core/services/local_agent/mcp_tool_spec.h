#pragma once
// A tool declaration as the loopback tool server lists it and as a model-service host offers
// its own tools: the name on the wire, the text the model reads and a JSON Schema of the
// arguments (an object schema).

#include "platform/json/json.h"

#include <QString>

struct McpToolSpec {
    QString name;
    QString description;
    Json inputSchema = Json::object();

    // {"name", "description", "inputSchema"} as "tools/list" lists it.
    Json toJson() const
    {
        Json j = Json::object();
        j["name"] = name.toStdString();
        j["description"] = description.toStdString();
        j["inputSchema"] = inputSchema;
        return j;
    }
    bool operator==(const McpToolSpec&) const = default;
};
