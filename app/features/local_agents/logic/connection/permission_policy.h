#pragma once
// What an owner's permission answer may turn into: the standing-grant key of a request, what
// keeps a request from becoming a standing grant, the "permissions.md" text, and the readers
// of the owner's typed reply.

#include "platform/json/json.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

enum class PersistBlocker { noCategory, shellWrapper, shellMetacharacters };
enum class AskVerdict { allow, allowAlways, deny };

// What was asked, never how it was worded: the first word of the command that actually runs
// ("command"), else of "command_head", else the site ("origin"), else the file or files asked
// for whole ("path", "file_path", "paths"); none when all are empty.
std::optional<QString> grantSubject(const Json& input);
QString grantKey(const QString& toolName, const Json& input);
// A shell, or a first word that only starts another program (env, sudo, xargs, …), is no
// category; nor is a command with shell metacharacters.
std::optional<PersistBlocker> persistBlocker(const Json& input);
QString describeRequest(const QString& toolName, const Json& input);

QString renderPermissionsFile(const QSet<QString>& grants);
QSet<QString> parsePermissionsFile(const QString& text);

// At most 220 characters unchanged; longer: the first and last 108 around " …… ".
QString elideMiddle(const QString& text);

QString normalizeOwnerReply(const QString& text);
// 0-based index of "2" or "2." among count options.
std::optional<int> parseChoice(const QString& text, int count);
std::optional<AskVerdict> parseVerdict(const QString& text);
