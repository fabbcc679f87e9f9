/*
 * Exercises a typed key-value store kept in an INI file: what survives on disk, what is refused,
 * and how damaged files, failed writes and leftover locks are handled. Each test works in its own
 * temporary folder. Many write through one store and then read through a second one opened on a
 * copy of the file, which shows that the values really reached the disk. Wrong types and failed
 * writes are expected as exceptions, missing or unreadable entries as an empty optional.
 */
#include "platform/prefs/preference_store.h"
#include "platform/prefs/stale_lock.h"

#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <limits>

namespace {

// Returns the nine permission bits. st starts zeroed and a failing stat does not stop the test, so
// the caller then also compares against a mode of no use.
unsigned modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 0777;
}

class PreferenceStoreTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    // Built from dir, which therefore has to be declared before it.
    QString path = dir.file("prefs.ini");

    void writeFile(const QByteArray& bytes)
    {
        // The file is closed, and so flushed, when f goes out of scope; a store opened after this
        // call sees all the bytes.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // A store over a copy of the file at a new path, so its values come from the bytes on disk
    // and not from what this process still holds in memory.
    PreferenceStore reopenedFromDisk()
    {
        // Static, so that each call gets a new name: QFile::copy refuses to overwrite, and a path
        // used before could be answered from memory.
        static int n = 0;
        const QString copy = dir.file(QStringLiteral("copy%1.ini").arg(++n));
        EXPECT_TRUE(QFile::copy(path, copy));
        return PreferenceStore(copy);
    }
};

} // namespace

TEST_F(PreferenceStoreTest, ValuesKeepTheirTypeOnDisk)
{
    // Mixes what an INI file or an encoding could spoil: an accented letter, a character outside
    // the 16-bit range, a line break, quotes, separators, a literal backslash and a trailing
    // space.
    const QString awkward = QString::fromUtf8("h\xC3\xA9llo \xF0\x9F\x98\x80\n\"q\", a;b #c =d @e \\f ");
    {
        PreferenceStore prefs(path);
        prefs.setString("s.empty", "");
        prefs.setString("s.awkward", awkward);
        // Text that looks like a number must come back as text, so the type has to be stored with
        // the value.
        prefs.setString("s.number", "42");
        prefs.setInt("i.zero", 0);
        prefs.setInt("i.neg", -7);
        // 2^63 - 1 has no exact double, so a detour through floating point would change it.
        prefs.setInt("i.max", std::numeric_limits<int64_t>::max());
        prefs.setInt("i.min", std::numeric_limits<int64_t>::min());
        prefs.setBool("b.true", true);
        prefs.setBool("b.false", false);
        // A whole double must not turn into an integer on disk, or getDouble would raise a type
        // error after reopening.
        prefs.setDouble("d.whole", 3.0);
        prefs.setDouble("d.tenth", 0.1);
        prefs.setDouble("d.huge", -2.5e300);
        prefs.setStringList("l.empty", {});
        prefs.setStringList("l.items", {"a,b", "", awkward});
    }
    PreferenceStore prefs = reopenedFromDisk();
    EXPECT_EQ(prefs.getString("s.empty"), QString(""));
    EXPECT_EQ(prefs.getString("s.awkward"), awkward);
    EXPECT_EQ(prefs.getString("s.number"), QString("42"));
    EXPECT_EQ(prefs.getInt("i.zero"), 0);
    EXPECT_EQ(prefs.getInt("i.neg"), -7);
    EXPECT_EQ(prefs.getInt("i.max"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(prefs.getInt("i.min"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(prefs.getBool("b.true"), true);
    EXPECT_EQ(prefs.getBool("b.false"), false);
    EXPECT_EQ(prefs.getDouble("d.whole"), 3.0);
    EXPECT_EQ(prefs.getDouble("d.tenth"), 0.1);
    EXPECT_EQ(prefs.getDouble("d.huge"), -2.5e300);
    EXPECT_EQ(prefs.getStringList("l.empty"), QStringList{});
    EXPECT_EQ(prefs.getStringList("l.items"), (QStringList{"a,b", "", awkward}));
    // Three strings, four integers, two booleans, three doubles and two lists make 14; empty
    // values count as present.
    EXPECT_EQ(prefs.keys().size(), 14);
}

TEST_F(PreferenceStoreTest, ReadingAsAnotherTypeRaisesATypeError)
{
    PreferenceStore prefs(path);
    prefs.setString("s", "true");
    prefs.setInt("i", 3);
    prefs.setDouble("d", 3.0);
    prefs.setBool("b", true);
    prefs.setStringList("l", {"x"});

    // Nothing is converted, not even where it looks harmless: the text "true" is no boolean and
    // the integer 3 is no double.
    EXPECT_THROW(prefs.getBool("s"), PreferenceTypeError);
    EXPECT_THROW(prefs.getStringList("s"), PreferenceTypeError);
    EXPECT_THROW(prefs.getDouble("i"), PreferenceTypeError);
    EXPECT_THROW(prefs.getBool("i"), PreferenceTypeError);
    EXPECT_THROW(prefs.getInt("d"), PreferenceTypeError);
    EXPECT_THROW(prefs.getString("b"), PreferenceTypeError);
    EXPECT_THROW(prefs.getInt("b"), PreferenceTypeError);
    EXPECT_THROW(prefs.getString("l"), PreferenceTypeError);
    // A missing key is absent for every type.
    EXPECT_EQ(prefs.getInt("missing"), std::nullopt);
    EXPECT_EQ(prefs.getStringList("missing"), std::nullopt);
}

TEST_F(PreferenceStoreTest, KeysAreKeptExactlyAsGiven)
{
    // QSettings gives several of these a meaning of their own: slashes separate groups and
    // repeated ones are merged, "%41" is the escaped form of "A", and "General" is the name of the
    // default section. The store has to keep them apart from that.
    const QStringList keys{"desktop.chatListWidth", "chat_pinned_ids:usr_01ABC", "chat_quick_commands_v1_usr_9",
                           "a/b", "a\\b", "/lead", "trail/", "x//y", "%41", "General", " spaced key ",
                           QString::fromUtf8("sch\xC3\xBC"
                                             "ssel")};
    {
        PreferenceStore prefs(path);
        for (int i = 0; i < keys.size(); ++i) prefs.setInt(keys[i], i);
    }
    PreferenceStore prefs = reopenedFromDisk();
    for (int i = 0; i < keys.size(); ++i) EXPECT_EQ(prefs.getInt(keys[i]), i) << keys[i].toStdString();
    QStringList listed = prefs.keys();
    // The order of keys() is not part of the check, so both lists are sorted.
    listed.sort();
    QStringList expected = keys;
    expected.sort();
    EXPECT_EQ(listed, expected);
    // "a" is only the front part of "a/b"; a group must not be reported as a key.
    EXPECT_FALSE(prefs.containsKey("a"));
}

TEST_F(PreferenceStoreTest, OverwriteRemoveAndContains)
{
    PreferenceStore prefs(path);
    EXPECT_FALSE(prefs.containsKey("k"));
    prefs.setInt("k", 1);
    EXPECT_TRUE(prefs.containsKey("k"));
    // A new value may have another type than the old one; the old type goes with it.
    prefs.setString("k", "now text");
    EXPECT_EQ(prefs.getString("k"), QString("now text"));
    prefs.setString("other", "stays");
    prefs.remove("k");
    // Removing a key that was never set is not an error.
    prefs.remove("never-set");
    EXPECT_FALSE(prefs.containsKey("k"));
    EXPECT_EQ(prefs.getString("k"), std::nullopt);

    PreferenceStore disk = reopenedFromDisk();
    EXPECT_FALSE(disk.containsKey("k"));
    EXPECT_EQ(disk.getString("other"), QString("stays"));
}

TEST_F(PreferenceStoreTest, StoresOnTheSameFileSeeEachOthersWrites)
{
    PreferenceStore a(path);
    PreferenceStore b(path);
    // Neither store is reopened, so a write through one has to be visible to the other at once,
    // and so does a removal.
    a.setBool("flag", true);
    EXPECT_EQ(b.getBool("flag"), true);
    b.remove("flag");
    EXPECT_FALSE(a.containsKey("flag"));
}

TEST_F(PreferenceStoreTest, DamagedFilesReadAsEmptyAndCanBeWrittenAgain)
{
    const std::vector<QByteArray> files{
        QByteArray("[General\nfoo=\"bar\nbaz=1\n[x]]\n=3\n"),
        [] {
            QByteArray b;
            // Fixed arithmetic instead of random data, so a failure can be repeated. 7919 is odd,
            // so each run of 256 steps yields every byte value once, zero included.
            for (int i = 0; i < 4000; ++i) b.append(static_cast<char>((i * 7919) % 256));
            return b;
        }(),
    };
    for (const QByteArray& bytes : files) {
        writeFile(bytes);
        PreferenceStore prefs(path);
        EXPECT_TRUE(prefs.keys().isEmpty());
        EXPECT_EQ(prefs.getString("foo"), std::nullopt);

        prefs.setInt("fresh", 1);
        // The first store is still open, so setInt must have written by itself. Only the new key
        // may appear; nothing of the damaged content comes back with it.
        EXPECT_EQ(reopenedFromDisk().keys(), QStringList{"fresh"});
    }
}

TEST_F(PreferenceStoreTest, EntriesThatAreNotStoredValuesReadAsAbsent)
{
    // Hand-edited lines: not JSON, a bare list, JSON of another shape; the good entry survives.
    writeFile("[General]\nplain=hello\nbare=a,b\nobject=\"{\\\"a\\\":1}\"\nnull=null\n"
              "mixed=\"[\\\"a\\\",1]\"\ngood=\"\\\"ok\\\"\"\n");
    PreferenceStore prefs(path);
    // Both readers must agree on such an entry. It counts as missing, unlike a proper value of
    // another type, for which getString throws.
    for (const char* key : {"plain", "bare", "object", "null", "mixed"}) {
        EXPECT_FALSE(prefs.containsKey(key)) << key;
        EXPECT_EQ(prefs.getString(key), std::nullopt) << key;
    }
    // The value is unwrapped twice: the INI escapes leave "ok" with its quotes, and reading that
    // as JSON leaves ok.
    EXPECT_EQ(prefs.getString("good"), QString("ok"));
    EXPECT_EQ(prefs.keys(), QStringList{"good"});
}

TEST_F(PreferenceStoreTest, FailedWritesRaiseAndAreNotWrittenLater)
{
    PreferenceStore prefs(path);
    prefs.setInt("k", 1);
    // The file's place is taken by a folder: nothing can be written there.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    EXPECT_THROW(prefs.setInt("k", 2), PreferenceStoreError);
    EXPECT_THROW(prefs.remove("k"), PreferenceStoreError);
    // The failed write must not be readable from memory either, and the earlier 1 went away with
    // the file.
    EXPECT_EQ(prefs.getInt("k"), std::nullopt);

    ASSERT_TRUE(QDir(path).removeRecursively());
    // If the refused 2 were still pending in memory, this successful write would carry it to disk
    // along with j.
    prefs.setInt("j", 5);
    PreferenceStore disk = reopenedFromDisk();
    EXPECT_EQ(disk.getInt("j"), 5);
    EXPECT_NE(disk.getInt("k"), std::optional<int64_t>(2)) << "a write reported as failed reached the disk";
}

TEST_F(PreferenceStoreTest, MissingFolderIsCreatedAndTheFileIsPrivate)
{
    const QString nested = dir.file("a/b/prefs.ini");
    PreferenceStore prefs(nested);
    prefs.setString("access_token", "t");
    // Owner access only, for the file and for the folder made on the way, since the store may hold
    // tokens.
    EXPECT_EQ(modeOf(nested), 0600u);
    EXPECT_EQ(modeOf(dir.file("a/b")), 0700u);
    EXPECT_EQ(PreferenceStore(nested).getString("access_token"), QString("t"));
}

TEST_F(PreferenceStoreTest, RejectedArguments)
{
    PreferenceStore prefs(path);
    // JSON has no form for NaN or infinity, so they are refused when set instead of being lost on
    // reading.
    EXPECT_THROW(prefs.setDouble("d", std::nan("")), PreferenceStoreError);
    EXPECT_THROW(prefs.setDouble("d", INFINITY), PreferenceStoreError);
    EXPECT_THROW(prefs.setInt("", 1), std::invalid_argument);
    // An empty key is an error when writing but simply absent when reading.
    EXPECT_EQ(prefs.getInt(""), std::nullopt);
    EXPECT_FALSE(prefs.containsKey("d"));
}

TEST_F(PreferenceStoreTest, JsonTextReadsOnlyAWholeDocumentStoredAsText)
{
    PreferenceStore prefs(path);
    prefs.setString("object", R"({"a":[1,2]})");
    prefs.setString("array", "[]");
    prefs.setString("empty", "");
    prefs.setString("cut", R"({"a":[1,)");
    prefs.setInt("number", 3);
    prefs.setStringList("list", {"x"});

    const std::optional<Json> object = reopenedFromDisk().getJsonText("object");
    ASSERT_TRUE(object);
    EXPECT_EQ((*object)["a"][1], 2);
    ASSERT_TRUE(prefs.getJsonText("array"));
    EXPECT_TRUE(prefs.getJsonText("array")->is_array());
    // None of these may throw, not even "list", for which getString would raise a type error.
    for (const char* absent : {"missing", "empty", "cut", "number", "list"})
        EXPECT_FALSE(prefs.getJsonText(absent)) << absent;
}

TEST(PreferenceStoreKeys, UserKeysAppendTheUserId)
{
    EXPECT_EQ(PreferenceStore::userKey("chat_pinned_ids:", "usr_1"), "chat_pinned_ids:usr_1");
    EXPECT_EQ(PreferenceStore::userKey("chat_composer_layout_v1_", "usr_1"), "chat_composer_layout_v1_usr_1");
    // Both accepted prefixes end in a separator. Without one the id would run into the name, here
    // as "locale_prefusr_1".
    EXPECT_THROW(PreferenceStore::userKey("locale_pref", "usr_1"), std::invalid_argument);
    EXPECT_TRUE(PreferenceStore::defaultFilePath().endsWith("/Halvorn/Halvorn/preferences.ini"));
}

// A kill during a write leaves "<file>.lock" behind; QSettings would wait 30 s on it at the next
// write unless its owner is known to be gone.
TEST_F(PreferenceStoreTest, ALockLeftByAGoneWriterIsRemovedAndOneOfALiveProcessKept)
{
    // The shell prints its own process id and ends. Waiting for it also collects it, so the id no
    // longer belongs to a process.
    QProcess gone;
    gone.start("sh", {"-c", "echo $$"});
    ASSERT_TRUE(gone.waitForFinished());
    const QByteArray gonePid = gone.readAllStandardOutput().trimmed();
    QProcess live;
    // Runs long enough to stay alive through all the cases and is killed after them.
    live.start("sleep", {"60"});
    ASSERT_TRUE(live.waitForStarted());
    const QByteArray livePid = QByteArray::number(live.processId());
    const QByteArray ownPid = QByteArray::number(QCoreApplication::applicationPid());
    const QByteArray host = QSysInfo::machineHostName().toUtf8();

    // A full lock has three lines: process id, application name and host name. The id means
    // something only on its own host, so the gone id under another host name is kept. Our own id
    // is removable because this process holds no lock at that point.
    const struct {
        const char* what;
        QByteArray lock;
        bool removed;
    } cases[] = {
        {"empty (killed before its line was written)", "", true},
        {"garbled", "not a lock\n", true},
        {"a process that is gone", gonePid + "\nHalvorn\n" + host + "\n", true},
        {"this process's id, recycled from a killed one", ownPid + "\nHalvorn\n" + host + "\n", true},
        {"a live process", livePid + "\nsleep\n" + host + "\n", false},
        {"another host", gonePid + "\nHalvorn\nsome-other-host\n", false},
    };
    const QString lockPath = path + ".lock";
    for (const auto& c : cases) {
        QFile f(lockPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.lock);
        // Closed before the check; with the text still in the write buffer the file would look
        // empty, and an empty lock is removed.
        f.close();
        removeStaleSettingsLock(path);
        EXPECT_EQ(!QFile::exists(lockPath), c.removed) << c.what;
    }
    // The last case leaves its lock in place, so it is deleted to try the call without one.
    QFile::remove(lockPath);
    removeStaleSettingsLock(path); // no lock: nothing to do
    live.kill();
    live.waitForFinished();

    // Opening for writing creates an empty lock, the state after a kill before its line was
    // written. This time the store itself has to clear it, without a direct call to
    // removeStaleSettingsLock.
    QFile left(lockPath);
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.close();
    PreferenceStore prefs(path);
    prefs.setInt("after_a_kill", 7);
    EXPECT_EQ(reopenedFromDisk().getInt("after_a_kill"), 7);
    EXPECT_FALSE(QFile::exists(lockPath));
}
