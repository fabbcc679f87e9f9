/*
 * Points the test process's environment at temporary folders and a substitute program, then reads
 * back what that program recorded. StandInAgent makes its folders first and sets the variables
 * through ScopedEnv members, which restore the old values when it goes. A test writes input with
 * script(), runs its code, and then reads the JSON lines through lines() and the methods built on
 * it. The environment is shared by the whole process, so the object must exist before the code
 * under test reads it.
 */
#pragma once
// A stand-in agent program first on PATH with a folder for its records and scripts, and a
// private HOME, data home and preference file for the test.

#include "platform/json/json.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QList>

namespace local_agent_testing {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<QByteArray>& value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value) qputenv(name, *value);
        else qunsetenv(name);
    }
    ~ScopedEnv()
    {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }

private:
    // The pointer is kept, not the text, so the name must outlive the object, as a literal does.
    const char* name_;
    // Tells a variable that was unset from one set to an empty value.
    bool had_;
    QByteArray old_;
};

class StandInAgent {
public:
    StandInAgent(const char* programDir, const char* recordVariable)
        : path_("PATH", QByteArray(programDir) + ":" + qgetenv("PATH")), records_(recordVariable, dir_.path().toUtf8()),
          home_("HOME", homeDir_.path().toUtf8()), data_("XDG_DATA_HOME", dataDir_.path().toUtf8())
    {
    }
    QString dir() const { return dir_.path(); }
    QString home() const { return homeDir_.path(); }
    QString dataHome() const { return dataDir_.path(); }
    void script(const QString& mode, const QByteArray& json) const
    {
        QFile f(dir_.file(mode + ".json"));
        f.open(QIODevice::WriteOnly);
        f.write(json);
    }
    QList<Json> lines(const QString& name) const
    {
        QFile f(dir_.file(name));
        QList<Json> out;
        // A missing file gives an empty list, so a program that never ran reads as no calls.
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) out.append(Json::parse(line.toStdString()));
        return out;
    }
    QList<Json> calls() const { return lines("calls.jsonl"); }
    // What the program read while speaking JSON-RPC.
    QList<Json> received() const { return lines("rpc-in.jsonl"); }
    QList<Json> receivedMethod(const std::string& method) const
    {
        QList<Json> out;
        for (const Json& m : received())
            if (m.value("method", std::string()) == method) out.append(m);
        return out;
    }

private:
    testsupport::TempDir dir_;
    testsupport::TempDir homeDir_;
    testsupport::TempDir dataDir_;
    // Declared after the folders, so their paths exist when the variables are set, and the
    // variables are restored before the folders go.
    ScopedEnv path_;
    ScopedEnv records_;
    ScopedEnv home_;
    ScopedEnv data_;
};

inline QStringList argvOfRecord(const Json& record)
{
    QStringList out;
    for (const Json& a : record["argv"]) out.append(QString::fromStdString(a.get<std::string>()));
    return out;
}

inline bool writeTextFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

} // namespace local_agent_testing
