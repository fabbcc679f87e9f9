/*
 * Answers a model's tool calls against a project directory, its memory folder and an optional
 * inbox. invoke hands a copy of the toolset to a worker, where invokeNow picks the handler by
 * name; the names there must match those in buildDeclarations. Path arguments go through canonical
 * and then a containment test, and handlers open the path that comes back, not the one given.
 * Copies share one Shared block with the resolved roots and the ignore rules, each filled once on
 * first use. Requests that cannot be honoured raise ApiToolRefusal, failing file operations
 * ApiToolFileError.
 */
#include "app/core/services/local_agent/api_agent_tools.h"

#include "app/core/services/local_agent/local_agent_process.h"

#include "platform/async/worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>

namespace {

// Compared case-sensitively with whole path segments, so "build" hides build/ at any depth but not
// builder/. Both walkTree (to skip entering) and isIgnored (to hide) use it.
const QStringList kAlwaysIgnored = {".git",   "node_modules", ".dart_tool", "build", ".gradle", "Pods", ".venv",
                                    "venv",   "__pycache__",  ".next",      "dist",  ".idea",   ".svn", "DerivedData"};
// isSecretPath lower-cases a file name before looking here, so entries must be written in lower
// case to match at all. The same holds for the suffixes below.
const QStringList kCredentialNames = {"key.properties", "credentials",    "credentials.json", ".netrc",
                                      ".npmrc",         ".pypirc",        "id_rsa",           "id_ed25519",
                                      "id_ecdsa",       "secrets.json",   "secrets.yaml",     "secrets.yml",
                                      ".htpasswd",      "service-account.json", "keystore.jks", ".env.local"};
const QStringList kCredentialSuffixes = {".pem", ".p12", ".pfx", ".p8", ".keystore", ".jks", ".key", "-key.json"};

// Bounds the links followed for one path, so a cycle such as a -> b -> a ends; past it,
// resolveLinks keeps names as written.
constexpr int kMaxLinkHops = 40;
// A search whose pattern stays just under the per-match bound on every line still ends: the
// worker gives up after this long and says so.
constexpr auto kSearchBudget = std::chrono::seconds(30);

QString refusedOutside()
{
    return QStringLiteral("Refused: outside your allowed directories. You can read inside the bound project directory "
                          "and the files people sent you, nothing above them.");
}

// Splits at both kinds of slash and drops empty pieces: "/a//b\c" gives a, b, c. A leading slash
// leaves no trace, so callers must test for an absolute path themselves.
QStringList splitSegments(const QString& path)
{
    QStringList out;
    qsizetype start = 0;
    // The index runs one past the last character, so the end of the text closes the last segment
    // like a separator.
    for (qsizetype i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != u'/' && path.at(i) != u'\\') continue;
        if (i > start) out.append(path.mid(start, i - start));
        start = i + 1;
    }
    return out;
}

// Lines at CR LF, LF or CR; a last empty line after a final break is not one.
std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes count as an error instead of
    // being held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // The error flag is meaningful only after the assignment above, since decode returns a lazy
    // object that does its work on conversion to QString.
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// A missing key reads as an empty string, which the handlers then reject or take as the default. A
// value that is not a string is passed on as its JSON text, so the number 5 becomes "5".
QString argText(const Json& args, const char* key)
{
    const Json* v = json::find(args, key);
    if (!v) return {};
    if (v->is_string()) return json::toQString(v->get<std::string>());
    return json::toQString(v->dump());
}

Json stringProperty(const char* description = nullptr)
{
    Json p = Json::object();
    p["type"] = "string";
    if (description) p["description"] = description;
    return p;
}

McpToolSpec declareTool(const char* name, const char* description, Json properties, std::vector<const char*> required)
{
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(properties);
    // A tool without mandatory arguments, such as list_project_files, gets a schema with no
    // "required" key rather than an empty array.
    if (!required.empty()) {
        Json r = Json::array();
        for (const char* k : required) r.push_back(k);
        schema["required"] = r;
    }
    return {QString::fromUtf8(name), QString::fromUtf8(description), schema};
}

// Each property name here is a key that invokeNow reads back through argText or json::find, so
// renaming one means changing both places.
QList<McpToolSpec> buildDeclarations()
{
    Json memoryPath = Json::object();
    memoryPath["path"] = stringProperty("e.g. users/usr_abc123.md");
    // A copy, so adding content here does not put it into the schema of memory_read.
    Json write = memoryPath;
    write["content"] = stringProperty("full Markdown body");
    Json edit = Json::object();
    edit["path"] = stringProperty();
    edit["old_text"] = stringProperty();
    edit["new_text"] = stringProperty();
    Json search = Json::object();
    search["query"] = stringProperty();
    Json read = Json::object();
    read["path"] = stringProperty();
    Json list = Json::object();
    list["path"] = stringProperty("relative subdirectory; omit for the project root");
    list["recursive"] = Json{{"type", "boolean"}};
    Json grep = Json::object();
    grep["pattern"] = stringProperty();
    grep["path"] = stringProperty("relative subdirectory to limit the search to");
    Json save = Json::object();
    save["inbox_path"] = stringProperty("the absolute path from the attachments block");
    save["dest_relative"] = stringProperty("destination relative to the project root");
    return {
        declareTool("memory_read",
                    "Read one of your long-term memory files. Do this BEFORE answering somebody you have met before — memory is "
                    "not injected for you. Paths are relative to your memory directory: `owner.md`, `users/<usr_…>.md` for a "
                    "person, `groups/<cnv_…>.md` for a group. A missing file simply means you have not met them yet; that is "
                    "normal and not an error to report.",
                    memoryPath, {"path"}),
        declareTool("memory_write",
                    "Create or replace a memory file. Record **facts that are still true next week** (what someone works on, how "
                    "they like to be addressed), never a transcript of the conversation. Name files by id, never by display name "
                    "— ids are in this turn's context block. Write when it is worth writing, without asking permission.",
                    write, {"path", "content"}),
        declareTool("memory_edit",
                    "Replace one exact string inside a memory file, leaving the rest untouched. Use this to update a single fact "
                    "instead of rewriting the whole file. Fails if the old text is absent or appears more than once — read the "
                    "file first when unsure.",
                    edit, {"path", "old_text", "new_text"}),
        declareTool("memory_search",
                    "Search across all your memory files for a substring, case-insensitive. Use it when you know a fact exists "
                    "but not whose file it is in. Returns matching files with the matching lines.",
                    search, {"query"}),
        declareTool("read_project_file",
                    "Read a text file from the bound project directory, or a file somebody sent you. Paths may be absolute or "
                    "relative to the project root. **You cannot write project files and cannot run commands** — if somebody asks "
                    "for a code change, say plainly that you can read and discuss the code but not modify it.",
                    read, {"path"}),
        declareTool("list_project_files",
                    "List files and directories inside the bound project directory. Start here when you do not know the layout. "
                    "Ignored and build directories are skipped.",
                    list, {}),
        declareTool("grep_project",
                    "Search the project's text files for a regular expression. Results are capped; when the cap is hit you are "
                    "told so explicitly, and a truncated result means **narrow the pattern**, not that the rest does not exist.",
                    grep, {"pattern"}),
        declareTool("save_attachment",
                    "Keep a file somebody sent you by copying it out of the temporary inbox into the project directory. **The "
                    "inbox is recycled**, so a file you were sent is gone in a few messages unless you save it. Use it when the "
                    "owner says to keep something. This is your only way to write outside memory, and the destination is always "
                    "inside the project.",
                    save, {"inbox_path", "dest_relative"}),
    };
}

// Resolves every link along an absolute path, also one at the final name and links whose
// target does not exist yet, so a name that is created later cannot lead elsewhere.
QString resolveLinks(const QStringList& segments)
{
    QStringList done;
    QStringList todo = segments;
    int hops = 0;
    while (!todo.isEmpty()) {
        const QString s = todo.takeFirst();
        if (s.isEmpty() || s == u".") continue;
        if (s == u"..") {
            // At the root there is nothing to remove, so a surplus .. stays at the root. canonical
            // has already dropped those of the input; the ones met here come from link targets.
            if (!done.isEmpty()) done.removeLast();
            continue;
        }
        const QString candidate = QLatin1Char('/') + (done + QStringList{s}).join(QLatin1Char('/'));
        std::error_code ec;
        const std::filesystem::path p(candidate.toStdString());
        // symlink_status looks at the name itself without following it. For a name that does not
        // exist it reports no link, so the name is kept and the loop goes on.
        if (hops < kMaxLinkHops && std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) {
            const std::filesystem::path target = std::filesystem::read_symlink(p, ec);
            if (!ec) {
                ++hops;
                const QString t = QString::fromStdString(target.string());
                // An absolute target starts again from the root. A relative one continues from the
                // folder holding the link, which is what done contains, because the link's own
                // name was never appended.
                if (t.startsWith(QLatin1Char('/'))) done.clear();
                // The target's names go in front of the remaining ones, so links inside the target
                // are resolved too before the rest of the path.
                todo = splitSegments(t) + todo;
                continue;
            }
        }
        done.append(s);
    }
    return QLatin1Char('/') + done.join(QLatin1Char('/'));
}

// For a symbolic link both flags are false, so visitors that ask for isFile pass over links and
// the walk never descends into one.
struct WalkEntry {
    QString path;
    bool isDirectory = false;
    bool isFile = false;
    qint64 size = 0;
};

// Pre-order walk without following links; stops when visit returns false. With prune,
// folders whose name is always ignored are not entered (nothing below them is ever shown).
bool walkTree(const QString& folder, bool recursive, const std::function<bool(const WalkEntry&)>& visit,
              bool prune = true)
{
    QDir dir(folder);
    // Hidden and System are needed to see dot files and broken links. The order is whatever the
    // file system yields, so which entries survive a cap can differ between machines.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& info : entries) {
        WalkEntry e{info.absoluteFilePath(), info.isDir() && !info.isSymLink(), info.isFile() && !info.isSymLink(),
                    info.size()};
        // visit decides before the descent, and false ends the whole walk, not just this folder:
        // each level passes it up. To skip a single entry a visitor returns true.
        if (!visit(e)) return false;
        if (recursive && e.isDirectory && !(prune && kAlwaysIgnored.contains(info.fileName())))
            if (!walkTree(e.path, true, visit, prune)) return false;
    }
    return true;
}

QString relativeTo(const QString& path, const QString& folder)
{
    // The slash keeps sibling names apart: /p/ab/x is not below /p/a. A path outside the folder
    // comes back unchanged.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    if (path.startsWith(prefix)) return path.mid(prefix.size());
    return path;
}

QByteArray readBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ApiToolFileError(QStringLiteral("cannot open %1: %2").arg(path, f.errorString()));
    return f.readAll();
}

void writeWhole(const QString& path, const QString& content)
{
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed or short
    // write leaves the previous content standing.
    QSaveFile out(path);
    const QByteArray bytes = content.toUtf8();
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw ApiToolFileError(QStringLiteral("cannot write %1: %2").arg(path, out.errorString()));
    // Runs after commit, when the new file has taken the final name; the owner alone may then read
    // and write it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

// State common to a toolset and its copies. Because invoke copies the toolset for each call, and
// calls may run on different threads, each part is filled through its own once_flag. What was read
// then stays for the life of the block: later edits to .gitignore or moved roots are not picked
// up.
struct ApiAgentToolset::Shared {
    std::once_flag rulesOnce;
    QList<IgnoreRule> rules;
    // The canonical roots, resolved once per toolset: every entry of a walk is tested against them.
    std::once_flag rootsOnce;
    // root and inbox are filled together in rootCanonical; read them only after calling it.
    QString root;
    QString inbox;
};

ApiAgentToolset::ApiAgentToolset(QString projectRoot, std::optional<QString> inboxDirectory)
    : projectRoot_(std::move(projectRoot)), inbox_(std::move(inboxDirectory)), shared_(std::make_shared<Shared>())
{
}

const QList<McpToolSpec>& ApiAgentToolset::declarations()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<McpToolSpec> all = buildDeclarations();
    return all;
}

bool ApiAgentToolset::handles(const QString& name)
{
    for (const McpToolSpec& s : declarations())
        if (s.name == name) return true;
    return false;
}

// Brings a path to the one form that within can compare. Relative "a/./b/../c" becomes "a/c" and
// stays relative; "C:\a\..\b" becomes "C:/b"; an absolute path also has its links resolved. The ..
// segments are removed by name before links are followed, so /p/link/../x is /p/x wherever link
// points.
QString ApiAgentToolset::canonical(const QString& path)
{
    const QString trimmed = path.trimmed();
    static const QRegularExpression drivePattern(QStringLiteral("^([A-Za-z]:)"));
    const auto driveMatch = drivePattern.match(trimmed);
    const QString drive = driveMatch.hasMatch() ? driveMatch.captured(1) : QString();
    const bool absolute = trimmed.startsWith(QLatin1Char('/')) || trimmed.startsWith(QLatin1Char('\\')) ||
                          QRegularExpression(QStringLiteral("^[A-Za-z]:[\\\\/]")).match(trimmed).hasMatch();
    QStringList kept;
    for (const QString& s : splitSegments(trimmed)) {
        if (s == u"." || (!drive.isEmpty() && s == drive)) continue;
        if (s == u"..") {
            if (!kept.isEmpty()) kept.removeLast();
            continue;
        }
        kept.append(s);
    }
    // Drive paths get no link resolution. They cannot start with a slash, so within finds them in
    // no root.
    if (!drive.isEmpty()) return drive + QLatin1Char('/') + kept.join(QLatin1Char('/'));
    if (!absolute) return kept.join(QLatin1Char('/'));
    return resolveLinks(kept);
}

// A plain text comparison, so both arguments must already be canonical: a .. or a link left in
// path would go unnoticed.
bool ApiAgentToolset::within(const QString& path, const QString& root)
{
    // An empty or relative root contains nothing.
    if (!root.startsWith(QLatin1Char('/'))) return false;
    if (path == root) return true;
    // With the slash added, root /p/app contains /p/app/x but not /p/app2/x. A root that already
    // ends in a slash, such as / itself, must not get a second one.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix);
}

// The limit counts UTF-16 units of the original text; the note comes on top, so the result may be
// longer than limit.
QString ApiAgentToolset::clamp(const QString& text, int limit)
{
    if (text.size() <= limit) return text;
    return text.left(limit) + QStringLiteral("\n… truncated at %1 characters.").arg(limit);
}

// Judges the last name alone, in lower case, without opening the file: Server.PEM matches through
// .pem, prod.env through .env. Callers pass canonical paths, so a link with a harmless name is
// judged by what it leads to.
bool ApiAgentToolset::isSecretPath(const QString& path)
{
    const QStringList segments = splitSegments(path);
    const QString last = segments.isEmpty() ? QString() : segments.last().toLower();
    if (last == u".env" || last.startsWith(QStringLiteral(".env.")) || last.endsWith(QStringLiteral(".env"))) return true;
    if (kCredentialNames.contains(last)) return true;
    for (const QString& suffix : kCredentialSuffixes)
        if (last.endsWith(suffix)) return true;
    return false;
}

QString ApiAgentToolset::rootCanonical() const
{
    // One once_flag covers both roots, so readRoots can use the inbox right after this call
    // without further locking.
    std::call_once(shared_->rootsOnce, [this] {
        shared_->root = canonical(projectRoot_);
        if (inbox_ && !inbox_->isEmpty()) shared_->inbox = canonical(*inbox_);
    });
    return shared_->root;
}

QStringList ApiAgentToolset::readRoots() const
{
    // The call to rootCanonical must come first: it also fills shared_->inbox, which the next line
    // reads.
    QStringList roots{rootCanonical()};
    if (!shared_->inbox.isEmpty()) roots.append(shared_->inbox);
    return roots;
}

QString ApiAgentToolset::memoryRoot() const
{
    // Without a project there is no memory folder (a relative root would contain everything).
    const QString root = rootCanonical();
    // The empty result makes within false for each path, so without an absolute project root
    // resolveMemory refuses every request.
    if (!root.startsWith(QLatin1Char('/'))) return {};
    return root + QStringLiteral("/halvorn/memory");
}

QString ApiAgentToolset::memoryRelative(const QString& path) const
{
    const QString root = memoryRoot();
    // Skips the root and its slash: /p/halvorn/memory/users/a.md becomes users/a.md. The root
    // itself is returned whole, as nothing would be left of it.
    if (within(path, root) && path.size() > root.size()) return path.mid(root.size() + 1);
    return path;
}

// The gate for reading project and inbox files. A relative path lies in no root and is refused, so
// callers must join it to a root first. Both tests look at the resolved path, and the caller must
// open the returned one for them to hold.
QString ApiAgentToolset::resolveReadable(const QString& path) const
{
    const QString c = canonical(path);
    bool inside = false;
    for (const QString& root : readRoots()) inside = inside || within(c, root);
    if (!inside) throw ApiToolRefusal(refusedOutside());
    if (isSecretPath(c))
        throw ApiToolRefusal(QStringLiteral("Refused: this looks like a credential file. Halvorn never reads secrets into "
                                            "a model context. Ask the owner to paste any value you actually need."));
    return c;
}

QString ApiAgentToolset::resolveMemory(const QString& path) const
{
    const QString trimmed = path.trimmed();
    const bool absolute = trimmed.startsWith(QLatin1Char('/')) ||
                          QRegularExpression(QStringLiteral("^[A-Za-z]:[\\\\/]")).match(trimmed).hasMatch();
    const QString c = canonical(absolute ? path : memoryRoot() + QLatin1Char('/') + path);
    // memoryRoot is appended to the project root without resolving links, while c has them
    // resolved. A link in or above the memory folder that leads out of it therefore fails this
    // test.
    if (!within(c, memoryRoot()))
        throw ApiToolRefusal(QStringLiteral("Refused: memory paths stay under halvorn/memory/. Use a relative path like "
                                            "users/usr_123.md or groups/cnv_456.md."));
    return c;
}

// Relative paths are joined to the project root, "src/a.cpp" becoming /p/src/a.cpp; absolute ones
// go through as they are, which is how inbox files are reached.
QString ApiAgentToolset::resolveProjectPath(const QString& path) const
{
    const QString trimmed = path.trimmed();
    const bool absolute = trimmed.startsWith(QLatin1Char('/')) ||
                          QRegularExpression(QStringLiteral("^[A-Za-z]:[\\\\/]")).match(trimmed).hasMatch();
    return resolveReadable(absolute ? path : rootCanonical() + QLatin1Char('/') + path);
}

bool ApiAgentToolset::IgnoreRule::matches(const QString& relative, const QStringList& segments, bool isDirectory) const
{
    // A line that could not be compiled leaves a rule without a pattern, and such a rule matches
    // nothing.
    if (!pattern) return false;
    // A rule ending in a slash can hit a file only through the folders above it, so the last
    // segment is left out. For "gen/", src/gen/a.txt is ignored through gen, while a plain file
    // src/gen is not.
    if (directoryOnly && !isDirectory) {
        for (qsizetype i = 0; i + 1 < segments.size(); ++i)
            if (pattern->matches(segments.at(i))) return true;
        return false;
    }
    if (!anchored)
        for (const QString& s : segments)
            if (pattern->matches(s)) return true;
    return pattern->matches(relative);
}

namespace {

std::optional<ScriptPattern> compileIgnoreLine(QString line)
{
    if (line.endsWith(QLatin1Char('/'))) line.chop(1);
    if (line.startsWith(QLatin1Char('/'))) line.remove(0, 1);
    if (line.isEmpty()) return std::nullopt;
    static const QString escaped = QStringLiteral(".()+|^$@%{}[]\\");
    QString source;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == u'*' && i + 1 < line.size() && line.at(i + 1) == u'*') {
            source += QStringLiteral(".*");
            ++i;
        } else if (c == u'*') {
            source += QStringLiteral("[^/]*");
        } else if (c == u'?') {
            source += QStringLiteral("[^/]");
        } else {
            if (escaped.contains(c)) source += QLatin1Char('\\');
            source += c;
        }
    }
    auto compiled = ScriptPattern::compile(source, {.anchoredWhole = true});
    if (auto* p = std::get_if<ScriptPattern>(&compiled)) return *p;
    return std::nullopt;
}

} // namespace

const QList<ApiAgentToolset::IgnoreRule>& ApiAgentToolset::ignoreRules() const
{
    std::call_once(shared_->rulesOnce, [this] {
        QFile file(rootCanonical() + QStringLiteral("/.gitignore"));
        // A return from here still counts as done for call_once, so a project without a readable
        // .gitignore keeps an empty rule list, even if the file appears later.
        if (!file.open(QIODevice::ReadOnly)) return;
        const QString text = QString::fromUtf8(file.readAll());
        for (QString line : splitTextLines(text)) {
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('!'))) continue;
            IgnoreRule rule;
            rule.directoryOnly = line.endsWith(QLatin1Char('/'));
            QString body = line;
            if (body.endsWith(QLatin1Char('/'))) body.chop(1);
            // The trailing slash is taken off first because it does not anchor: "gen/" applies at
            // any depth, "/gen" and "docs/gen" only from the root.
            rule.anchored = line.startsWith(QLatin1Char('/')) || body.contains(QLatin1Char('/'));
            rule.pattern = compileIgnoreLine(line);
            shared_->rules.append(std::move(rule));
        }
    });
    return shared_->rules;
}

// Used by listing and searching alone. read_project_file does not ask it, so an ignored file can
// still be read by its path.
bool ApiAgentToolset::isIgnored(const QString& path, bool isDirectory) const
{
    const QString root = rootCanonical();
    // The root itself must stay visible, and paths outside the project, such as those of the
    // inbox, have no rules.
    if (!within(path, root) || path == root) return false;
    const QString relative = relativeTo(path, root);
    const QStringList segments = relative.split(QLatin1Char('/'));
    // Checking each segment matters when the walk starts inside an ignored folder: listing
    // node_modules/x would otherwise show its content, since pruning only stops the descent from
    // above.
    for (const QString& s : segments)
        if (kAlwaysIgnored.contains(s)) return true;
    for (const IgnoreRule& rule : ignoreRules())
        if (rule.matches(relative, segments, isDirectory)) return true;
    return false;
}

Task<QString> ApiAgentToolset::invoke(QString name, Json arguments) const
{
    // The worker gets its own copy, so it does not depend on this object staying alive during the
    // wait. The copy still points to the same Shared block, which keeps the resolved roots and
    // rules.
    ApiAgentToolset self = *this;
    // Named first: GCC 12 may destroy a temporary of a co_await expression twice.
    auto work = [self, name, arguments] { return self.invokeNow(name, arguments); };
    Task<QString> running = runOnWorker(std::move(work));
    QString result = co_await std::move(running);
    co_return result;
}

QString ApiAgentToolset::invokeNow(const QString& name, const Json& args) const
{
    if (name == u"memory_read") return memoryRead(argText(args, "path"));
    if (name == u"memory_write") return memoryWrite(argText(args, "path"), argText(args, "content"));
    if (name == u"memory_edit")
        return memoryEdit(argText(args, "path"), argText(args, "old_text"), argText(args, "new_text"));
    if (name == u"memory_search") return memorySearch(argText(args, "query"));
    if (name == u"read_project_file") return readProjectFile(argText(args, "path"));
    if (name == u"list_project_files") {
        const Json* recursive = json::find(args, "recursive");
        // Only a JSON true switches recursion on; the string "true" or a missing key gives a flat
        // listing.
        return listProjectFiles(argText(args, "path"), recursive && recursive->is_boolean() && recursive->get<bool>());
    }
    if (name == u"grep_project") return grepProject(argText(args, "pattern"), argText(args, "path"));
    if (name == u"save_attachment") return saveAttachment(argText(args, "inbox_path"), argText(args, "dest_relative"));
    throw ApiToolRefusal(QStringLiteral("unknown tool: ") + name);
}

QString ApiAgentToolset::memoryRead(const QString& path) const
{
    const QString file = resolveMemory(path);
    // A missing file is a normal answer here, not a refusal, so the model can carry on; memoryEdit
    // refuses in the same case because it has nothing to change.
    if (!QFileInfo(file).isFile())
        return QStringLiteral("No memory file at ") + path +
               QStringLiteral(" yet — you have not recorded anything there. That is normal for somebody you are meeting "
                              "for the first time. Do not guess at what it would have said.");
    auto text = decodeUtf8(readBytes(file));
    if (!text) throw ApiToolFileError(QStringLiteral("cannot decode %1 as UTF-8").arg(file));
    return clamp(*text, kReadLimit);
}

QString ApiAgentToolset::memoryWrite(const QString& path, const QString& content) const
{
    // Resolved before any folder is made, so a refused path leaves nothing behind on disk.
    const QString file = resolveMemory(path);
    const QString parent = QFileInfo(file).absolutePath();
    if (!QDir().mkpath(parent)) throw ApiToolFileError(QStringLiteral("cannot create %1").arg(parent));
    writeWhole(file, content);
    return QStringLiteral("Saved %1 (%2 characters).").arg(memoryRelative(file)).arg(content.size());
}

QString ApiAgentToolset::memoryEdit(const QString& path, const QString& oldText, const QString& newText) const
{
    // An empty string is found at every position, so it is turned away before the search, with a
    // hint at the right tool.
    if (oldText.isEmpty())
        throw ApiToolRefusal(QStringLiteral("old_text must not be empty — use memory_write to create or replace a whole file."));
    const QString file = resolveMemory(path);
    if (!QFileInfo(file).isFile())
        throw ApiToolRefusal(QStringLiteral("No memory file at ") + path + QStringLiteral(". Use memory_write to create it."));
    auto text = decodeUtf8(readBytes(file));
    if (!text) throw ApiToolFileError(QStringLiteral("cannot decode %1 as UTF-8").arg(file));
    const qsizetype at = text->indexOf(oldText);
    if (at < 0)
        throw ApiToolRefusal(QStringLiteral("That exact text is not in ") + path +
                             QStringLiteral(". Read the file and match it verbatim, including whitespace."));
    // The second search starts behind the first match, so overlapping occurrences count as one:
    // "aa" in "aaa" passes as unique.
    if (text->indexOf(oldText, at + oldText.size()) >= 0)
        throw ApiToolRefusal(QStringLiteral("That text appears more than once in ") + path +
                             QStringLiteral(" — include enough surrounding context to make it unique."));
    // Works on the full text, not on the shortened one that memoryRead may have returned, so
    // nothing past the read limit is lost.
    text->replace(at, oldText.size(), newText);
    writeWhole(file, *text);
    return QStringLiteral("Updated %1.").arg(memoryRelative(file));
}

QString ApiAgentToolset::memorySearch(const QString& query) const
{
    if (query.trimmed().isEmpty()) throw ApiToolRefusal(QStringLiteral("query must not be empty."));
    const QString root = memoryRoot();
    if (!QFileInfo(root).isDir()) return QStringLiteral("No memories recorded yet.");
    const QString needle = query.toLower();
    QString out;
    int files = 0;
    // Passes prune as false, so a memory folder with a name like build is searched as well. Files
    // that cannot be opened or decoded are skipped, and one bad file does not end the search.
    walkTree(root, true, [&](const WalkEntry& e) {
        if (!e.isFile || e.path.contains(QStringLiteral("/conversations/"))) return true;
        QFile f(e.path);
        if (!f.open(QIODevice::ReadOnly)) return true;
        auto text = decodeUtf8(f.readAll());
        if (!text) return true;
        QStringList hits;
        for (const QString& line : splitTextLines(*text)) {
            // Only the comparison is lower-cased; the hit keeps its original spelling. Spaces
            // around the query are part of what must match.
            if (!line.toLower().contains(needle)) continue;
            hits.append(line.trimmed());
            if (hits.size() >= kLinesPerFile) break;
        }
        if (hits.isEmpty()) return true;
        out += QStringLiteral("## ") + memoryRelative(e.path) + QLatin1Char('\n');
        for (const QString& h : hits) out += QStringLiteral("  ") + h + QLatin1Char('\n');
        ++files;
        // Checked after a file's hits are added, so the text may pass the limit by up to one
        // file's share; the final clamp cuts that off.
        return files < kMaxFiles && out.size() <= kListLimit;
    }, false);
    if (files == 0) return QStringLiteral("No memory mentions \"") + query + QStringLiteral("\".");
    return clamp(out, kListLimit);
}

QString ApiAgentToolset::readProjectFile(const QString& path) const
{
    const QString file = resolveProjectPath(path);
    const QFileInfo info(file);
    if (!info.isFile()) throw ApiToolRefusal(QStringLiteral("No file at ") + path + QStringLiteral("."));
    // The size is tested before reading, so a huge file is never loaded. The message rounds to
    // whole KB: 2,500,000 bytes would show as 2441.
    if (info.size() > kMaxFileBytes)
        throw ApiToolRefusal(QStringLiteral("That file is %1 KB, too large to read in one turn. Use grep_project to find "
                                            "the part you need.")
                                 .arg(std::llround(static_cast<double>(info.size()) / 1024.0)));
    auto text = decodeUtf8(readBytes(file));
    if (!text)
        throw ApiToolRefusal(QStringLiteral("That file is not text (or is not UTF-8), so there is nothing readable to "
                                            "return. Say so rather than guessing at its contents."));
    return clamp(*text, kReadLimit);
}

QString ApiAgentToolset::listProjectFiles(const QString& path, bool recursive) const
{
    const QString folder = path.trimmed().isEmpty() ? rootCanonical() : resolveProjectPath(path);
    if (!QFileInfo(folder).isDir())
        throw ApiToolRefusal(QStringLiteral("No directory at ") + (path.isEmpty() ? QStringLiteral(".") : path));
    QString out;
    int written = 0;
    int secrets = 0;
    bool cut = false;
    walkTree(folder, recursive, [&](const WalkEntry& e) {
        // The walk still enters folders hidden by .gitignore, as pruning knows just the fixed
        // names, so their content is tested entry by entry. This test comes before the credential
        // count: a secret that is also ignored is not counted.
        if (isIgnored(e.path, e.isDirectory)) return true;
        // Folders are exempt, so one named credentials is listed like any other.
        if (!e.isDirectory && isSecretPath(e.path)) {
            ++secrets;
            return true;
        }
        // Tested when a further visible entry turns up, so a folder with exactly kMaxEntries
        // entries is not reported as cut.
        if (written >= kMaxEntries) {
            cut = true;
            return false;
        }
        out += relativeTo(e.path, folder) + (e.isDirectory ? QStringLiteral("/") : QString()) + QLatin1Char('\n');
        ++written;
        return true;
    });
    // With nothing listed but secrets found, the answer must not be "Empty"; the note further down
    // tells the model they exist.
    if (written == 0 && secrets == 0) return QStringLiteral("Empty (or everything in it is ignored).");
    if (cut) out += QStringLiteral("\n… stopped at 300 entries. There are more; list a subdirectory to see them.\n");
    if (secrets > 0)
        out += QStringLiteral("\n(%1 credential-like file(s) exist here but are not listed and cannot be read — Halvorn "
                              "never puts secrets into a model context. They ARE present; do not report the directory as "
                              "lacking them.)\n")
                   .arg(secrets);
    return clamp(out, kListLimit);
}

QString ApiAgentToolset::grepProject(const QString& pattern, const QString& path) const
{
    if (pattern.trimmed().isEmpty()) throw ApiToolRefusal(QStringLiteral("pattern must not be empty."));
    auto compiled = ScriptPattern::compile(pattern, {.caseless = true});
    if (auto* error = std::get_if<QString>(&compiled))
        throw ApiToolRefusal(QStringLiteral("That is not a valid regular expression: ") + *error);
    // Refers into compiled, which must stay in scope until the walk is over.
    const ScriptPattern& regex = std::get<ScriptPattern>(compiled);
    const QString folder = path.trimmed().isEmpty() ? rootCanonical() : resolveProjectPath(path);
    if (!QFileInfo(folder).isDir()) throw ApiToolRefusal(QStringLiteral("No directory at ") + path);

    QString out;
    int files = 0;
    bool cut = false;
    std::optional<QString> runaway;
    // One deadline for the whole search, not one per file.
    const auto giveUpAt = std::chrono::steady_clock::now() + kSearchBudget;
    walkTree(folder, true, [&](const WalkEntry& e) {
        if (!e.isFile || isIgnored(e.path, false) || isSecretPath(e.path)) return true;
        if (files >= kMaxFiles) {
            cut = true;
            return false;
        }
        // Oversized files are passed over before they are opened, using the size the walk already
        // has.
        if (e.size > kMaxFileBytes) return true;
        QFile f(e.path);
        if (!f.open(QIODevice::ReadOnly)) return true;
        auto text = decodeUtf8(f.readAll());
        if (!text) return true;
        QStringList kept;
        bool more = false;
        const QStringList lines = splitTextLines(*text);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const ScriptPattern::Found found = regex.search(lines.at(i));
            // Runs after each search, so many slow lines add up to a stop even if none is too
            // complex by itself. Either case ends the whole walk.
            if (found == ScriptPattern::Found::tooComplex || std::chrono::steady_clock::now() > giveUpAt) {
                runaway = relativeTo(e.path, folder);
                return false;
            }
            if (found == ScriptPattern::Found::no) continue;
            // Asked before adding, so more is set only when a match beyond the shown ones really
            // exists.
            if (kept.size() == kLinesPerFile) {
                more = true;
                break;
            }
            // The search saw the untrimmed line, so patterns for leading spaces work; trimming
            // affects the output alone.
            QString line = lines.at(i).trimmed();
            if (line.size() > kLineLength)
                line = line.left(kLineLength) + QStringLiteral("\n… truncated at 300 characters.");
            // The line number is filled in first and the text last, so a %1 within the source line
            // is not taken for a placeholder.
            kept.append(QStringLiteral("%1: %2").arg(i + 1).arg(line));
        }
        if (kept.isEmpty()) return true;
        out += QStringLiteral("## ") + relativeTo(e.path, folder) + QLatin1Char('\n');
        for (const QString& k : kept) out += QStringLiteral("  ") + k + QLatin1Char('\n');
        if (more) out += QStringLiteral("  … more matches in this file (showing first 20)\n");
        ++files;
        if (out.size() > kListLimit) {
            cut = true;
            return false;
        }
        return true;
    });
    // The hits collected so far are dropped: the model gets the refusal instead of a partial
    // result it might take for complete.
    if (runaway)
        throw ApiToolRefusal(QStringLiteral("That regular expression takes too long to match (it backtracks without end "
                                            "on a line of %1), so the search was stopped. Use a simpler pattern without "
                                            "nested repetition.")
                                 .arg(*runaway));
    if (files == 0) return QStringLiteral("No matches for /") + pattern + QStringLiteral("/.");
    if (cut)
        out += QStringLiteral("\n⚠️ Results truncated at 40 files. There are more matches than this — narrow the pattern "
                              "or pass a subdirectory before concluding anything about totals.\n");
    return clamp(out, kListLimit);
}

QString ApiAgentToolset::saveAttachment(const QString& inboxPath, const QString& destRelative) const
{
    if (destRelative.trimmed().isEmpty()) throw ApiToolRefusal(QStringLiteral("dest_relative must not be empty."));
    // Not joined to any root, so a relative inbox path is refused. The credential test in
    // resolveReadable applies to the source as well.
    const QString source = resolveReadable(inboxPath);
    if (!QFileInfo(source).isFile())
        throw ApiToolRefusal(QStringLiteral("No file at ") + inboxPath +
                             QStringLiteral(". Inbox files are recycled — if this was sent a while ago it may already be "
                                            "gone; say so rather than guessing."));
    const QString trimmed = destRelative.trimmed();
    const bool absolute = trimmed.startsWith(QLatin1Char('/'));
    const QString root = rootCanonical();
    // Links are followed before the tests below, so they judge the place where the copy would
    // land.
    const QString target = canonical(absolute ? destRelative : root + QLatin1Char('/') + destRelative);
    if (!within(target, root) || target == root)
        throw ApiToolRefusal(QStringLiteral("Refused: the destination must be inside the project directory."));
    if (within(target, root + QStringLiteral("/halvorn")))
        throw ApiToolRefusal(QStringLiteral("Refused: halvorn/ is maintained by Halvorn. Save somewhere else in the project."));
    if (isSecretPath(target))
        throw ApiToolRefusal(QStringLiteral("Refused: that destination name is reserved for credential files."));
    const QFileInfo targetInfo(target);
    // exists() follows links and is false for one whose target is absent, hence the separate test
    // for a link.
    if (targetInfo.exists() || targetInfo.isSymLink())
        throw ApiToolRefusal(QStringLiteral("There is already a file at ") + destRelative +
                             QStringLiteral(". Pick another name — this tool never overwrites."));
    // Folders are made after the last refusal, so a rejected save creates none.
    if (!QDir().mkpath(targetInfo.absolutePath()))
        throw ApiToolFileError(QStringLiteral("cannot create %1").arg(targetInfo.absolutePath()));
    QFile in(source);
    // QFile::copy does not overwrite either, so a file that appeared since the check above makes
    // it fail rather than be replaced.
    if (!in.copy(target)) throw ApiToolFileError(QStringLiteral("cannot copy to %1: %2").arg(target, in.errorString()));
    return QStringLiteral("Saved to ") + destRelative + QStringLiteral(".");
}
