// The group pages with a 500-member group, in one run over the fake service:
//  - BM_GroupInfoSheet/0 opens an empty sheet and /500 the group's "View details" (the
//    information sheet with its member grid), each timed to the drawn sheet; rss_mb is the
//    resident memory after the runs (the empty sheet's run goes first);
//  - BM_MemberListKeystroke types one letter into the member list's search over 500 members
//    (the pinyin filter and the rebuilt, drawn list), against BM_SearchMatchesOverMembers,
//    `searchMatches` of the same letter over the same names (the names the list showed; named
//    counts the rows whose profile had arrived, shown the rows left by the letter).
#include "app/core/db/app_database_provider.h"
#include "app/core/providers/api_client_provider.h"
#include "app/core/providers/auth_provider.h"
#include "app/core/providers/platform_providers.h"
#include "app/core/utils/name_search.h"
#include "app/core/widgets/desktop/modal_navigation.h"
#include "app/features/chat/logic/chat_list/chat_list_provider.h"
#include "app/features/groups/presentation/group_info_page.h"
#include "app/features/groups/presentation/group_member_list_page.h"
#include "app/features/groups/presentation/open_conversation_detail.h"
#include "benchmarks/support/bench_app.h"
#include "benchmarks/support/bench_loop.h"
#include "benchmarks/support/bench_memory.h"
#include "platform/async/fire_and_forget.h"
#include "platform/prefs/preference_store.h"
#include "platform/secure_store/memory_secure_store.h"
#include "platform/widgets/snack_host.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/temp_dir.h"

#include <QApplication>
#include <QKeyEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSet>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

const int kGroupBenchMembers = 500;

// Chinese and Latin names alike, all different.
QString groupBenchName(int i)
{
    static const QStringList family{"张", "王", "李", "赵", "陈", "刘", "杨", "黄", "周", "吴"};
    static const QStringList given{"三", "伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军"};
    if (i % 5 == 4) return QStringLiteral("Member %1").arg(i);
    // The digits of i choose the characters, which keeps the names different: 23 gives 赵芳, and 123
    // gives 赵芳伟 with a third character for the hundreds. Each fifth index, such as 4 or 9, has
    // become a Latin name above.
    return family[i % 10] + given[(i / 10) % 10] + (i >= 100 ? given[(i / 100) % 10] : QString());
}

// Wraps the modal's result in a plain task for fireAndForget. The title is taken by value because
// a coroutine keeps its own copy of such a parameter, while a reference could dangle.
Task<void> groupBenchPush(QWidget* context, QWidget* page, QString title)
{
    PushAsModalOptions options;
    options.title = std::move(title);
    auto shown = pushAsModal(context, page, std::move(options));
    co_await std::move(shown);
}

// The names the member list showed, for the plain search over the same names.
QStringList& groupBenchShownNames()
{
    // Written by BM_MemberListKeystroke before it types, and read by BM_SearchMatchesOverMembers,
    // which runs later. It is empty if the first of them did not run or could not open the list.
    static QStringList names;
    return names;
}

// A signed-in scope over the fake service, which serves one group of 500 and its members'
// profiles, and a shown window whose page opens the sheets.
class GroupBenchScene {
public:
    GroupBenchScene()
    {
        // Set before the scope and its database exist, so that data paths looked up through this
        // variable lead into the temporary folder and not into the user's own.
        qputenv("XDG_DATA_HOME", home_.path().toUtf8());
        Json participants = Json::array();
        participants.push_back({{"user_id", "u0"}, {"role", "owner"}, {"group_nickname", ""}});
        // u0 is the owner, u1 to u3 are admins and u4 to u499 are members: 500 in all. The
        // nicknames in the group are empty, so the names have to come from the profiles served
        // below.
        for (int i = 1; i < kGroupBenchMembers; ++i)
            participants.push_back({{"user_id", "u" + std::to_string(i)}, {"role", i < 4 ? "admin" : "member"}, {"group_nickname", ""}});
        const Json group{{"id", "g1"}, {"type", "group"}, {"title", "Five hundred"}, {"creator_id", "u0"}, {"avatar_url", ""},
                         {"description", "A large group."}, {"member_add_policy", "all_members"}, {"announcement_revision", 1},
                         {"participants", participants}};
        fake_.rest("GET", "/conversations").reply(testsupport::FakeResponse::ok({{"conversations", Json::array()}}));
        fake_.rest("GET", "/conversations/g1").reply(testsupport::FakeResponse::ok({{"conversation", group}}));
        fake_.rest("GET", "/users/*").handle([](const testsupport::RecordedRequest& r) {
            // Section 3 of the path is the user id, as the part before the first slash counts as
            // section 0. "u42" gives 42 and so the nickname 李敏, the same name groupBenchName gives
            // elsewhere.
            const QString id = r.decodedPath().section('/', 3, 3);
            const int i = id.mid(1).toInt();
            return testsupport::FakeResponse::ok({{"id", id.toStdString()}, {"nickname", groupBenchName(i).toStdString()}});
        });
        fake_.rest("GET", "/conversations/g1/agent-settings").reply(testsupport::FakeResponse::ok({{"agent_settings", Json::array()}}));
        fake_.rest("GET", "/conversations/g1/announcements").reply(testsupport::FakeResponse::ok({{"announcements", Json::array()}}));

        auto secure = std::make_shared<MemorySecureStore>();
        benchsupport::wait(secure->write("access_token", "tok"));
        std::vector<ProviderOverride> overrides{
            preferenceStoreProvider.overrideWithValue(std::make_shared<PreferenceStore>(home_.file("prefs.ini"))),
            secureStoreProvider.overrideWithValue(std::static_pointer_cast<SecureStore>(secure)),
            apiClientConfigProvider.overrideWithValue(testsupport::apiConfigFor(fake_)),
            authUserIdProvider.overrideWithValue(QStringLiteral("u0")),
            appDatabaseUserIdProvider.overrideWithValue(QStringLiteral("u0")),
            chatListPortBinding(),
        };
        scope_ = std::make_unique<ProviderContainer>(std::move(overrides));
        // The callbacks do nothing. The two subscriptions are held so that the database and the
        // chat list have a listener for as long as the scene lives, and not only while a sheet is
        // open.
        keepDb_ = scope_->listen(appDatabaseProvider, [](const AsyncValue<std::shared_ptr<AppDatabase>>&) {});
        keepList_ = scope_->listen(chatListProvider, [](const ChatListState&) {});
        window_->resize(1100, 760);
        page_ = new QWidget(window_.get());
        auto* outer = new QVBoxLayout(window_.get());
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(page_);
        SnackHost::install(page_);
        window_->show();
        draw();
    }
    // Returns the first sheet found below the window, or null when none is open. The waits rely on
    // this, so a sheet must be gone before the next one is opened.
    DesktopModalSheet* sheet() const { return window_ ? window_->findChild<DesktopModalSheet*>() : nullptr; }
    // Delivers posted events such as layout requests first, then paints. repaint() draws at once,
    // whereas update() would only schedule it, so the drawing falls within the time being
    // measured.
    void draw()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        window_->repaint();
    }
    void closeSheet()
    {
        if (DesktopModalSheet* open = sheet()) open->closeWith();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        // Deferred deletions are not carried out by a plain processEvents() call here, so they are
        // asked for by type. A closed sheet still in the tree would be found by sheet(), and the
        // next opening would look finished at once.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The group's "View details", up to the drawn sheet with its members.
    void openDetails()
    {
        // Started without waiting for its end, since the measurement stops at the loaded page and
        // the sheet is closed later by closeSheet().
        fireAndForget("bench.details", openConversationDetail(*scope_, {page_, "g1", true, {}, "Five hundred"}));
        if (!benchsupport::spinUntil([&] {
                // The sheet can appear before its content, so a sheet alone is not enough: the
                // page must exist and have its name row.
                GroupInfoPage* info = sheet() ? sheet()->findChild<GroupInfoPage*>() : nullptr;
                return info && info->findRow("group-name-row");
            }))
            throw std::runtime_error("the information page did not load");
        draw();
    }
    void openEmptySheet()
    {
        fireAndForget("bench.empty", groupBenchPush(page_, new QWidget, QStringLiteral("Empty")));
        // An empty page has nothing to load, so the sheet's presence is enough. This run is the
        // cost of the sheet itself, to be set against the one with the group.
        if (!benchsupport::spinUntil([&] { return sheet() != nullptr; })) throw std::runtime_error("no sheet");
        draw();
    }
    // The member list in the sheet, with all 500 rows shown.
    GroupMemberListPage* openMemberList()
    {
        auto* list = new GroupMemberListPage(*scope_, QStringLiteral("g1"));
        fireAndForget("bench.members", groupBenchPush(page_, list, QStringLiteral("Members")));
        if (!benchsupport::spinUntil([&] { return list->shownNames().size() == kGroupBenchMembers; }))
            throw std::runtime_error("the member list did not fill");
        // The rows take their profiles' names as the lookups land; searched once they stop.
        QElapsedTimer still;
        // The clock restarts whenever the number of named rows changes, and the loop ends after
        // 1.5 s without a change. If the count goes 0, 180, 500, the wait lasts 1.5 s beyond the
        // pass that saw 500. Names arriving later would rebuild rows during the timed keystrokes.
        still.start();
        // No count can equal -1, so the first pass always registers as a change.
        int named = -1;
        while (still.elapsed() < 1'500) {
            const QList<QString> shown = list->shownNames();
            const int now = static_cast<int>(std::count_if(shown.begin(), shown.end(), [](const QString& n) { return n != QStringLiteral("User"); }));
            if (now != named) {
                named = now;
                still.restart();
            }
            // The condition never holds, so this runs the event loop up to its limit and lets
            // lookups land between two counts.
            benchsupport::spinUntil([] { return false; }, 50);
        }
        draw();
        return list;
    }

    QStringList folders() const { return {home_.path()}; }

private:
    // Destruction runs in reverse: the window with its widgets goes first, then the subscriptions,
    // the scope they belong to, the service and last the folder. Keep users below what they use.
    // page_ is a child of the window, which deletes it.
    testsupport::TempDir home_;
    testsupport::FakeChatService fake_;
    std::unique_ptr<ProviderContainer> scope_;
    ProviderSubscription keepDb_;
    ProviderSubscription keepList_;
    std::unique_ptr<QWidget> window_ = std::make_unique<QWidget>();
    QWidget* page_ = nullptr;
};

GroupBenchScene& groupBenchScene()
{
    // A QApplication must exist before any QWidget is constructed, and the scene creates its
    // window in a member initializer.
    benchsupport::keptApp<QApplication>("group_bench");
    return benchsupport::sceneKeptUntilExit<GroupBenchScene>();
}

void BM_GroupInfoSheet(benchmark::State& state)
{
    GroupBenchScene& scene = groupBenchScene();
    // The argument only chooses between the two sheets; the group has 500 members whatever
    // positive value is given.
    const bool group = state.range(0) > 0;
    for (auto _ : state) {
        try {
            if (group) scene.openDetails();
            else scene.openEmptySheet();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        // Closing and deleting the sheet is left out of the time, but has to happen in each
        // iteration so that the next opening starts without a sheet.
        state.PauseTiming();
        scene.closeSheet();
        state.ResumeTiming();
    }
    state.counters["rss_mb"] = benchsupport::residentMb();
}
BENCHMARK(BM_GroupInfoSheet)->Arg(0)->Arg(kGroupBenchMembers)->Unit(benchmark::kMillisecond);

// The list is opened once and stays open for all iterations, so loading it and waiting for the
// names is not part of the time.
void BM_MemberListKeystroke(benchmark::State& state)
{
    GroupBenchScene& scene = groupBenchScene();
    GroupMemberListPage* list = nullptr;
    try {
        list = scene.openMemberList();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // Copied before any typing: once the letter is in, the list shows only the matching rows, and
    // the later plain search would run over fewer names.
    groupBenchShownNames() = list->shownNames();
    QLineEdit* field = list->searchField();
    field->setFocus();
    qsizetype shown = 0;
    for (auto _ : state) {
        // Sent straight to the field, so it is handled before sendEvent returns and does not
        // depend on the window system. The Latin names contain no "z", so a match has to come from
        // a Chinese name.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::NoModifier, QStringLiteral("z"));
        QApplication::sendEvent(field, &press);
        scene.draw();
        shown = list->shownNames().size();
        state.PauseTiming();
        // Without clearing, the second iteration would search for "zz". The redraw brings all rows
        // back, so that each keystroke starts from the full list.
        field->clear();
        scene.draw();
        state.ResumeTiming();
    }
    state.counters["shown"] = static_cast<double>(shown);
    state.counters["named"] = static_cast<double>(
        std::count_if(groupBenchShownNames().begin(), groupBenchShownNames().end(), [](const QString& n) { return n != QStringLiteral("User"); }));
    // Done last, since list and field belong to the sheet and must not be used after it is closed;
    // the counters above no longer need them.
    scene.closeSheet();
}
BENCHMARK(BM_MemberListKeystroke)->Unit(benchmark::kMillisecond);

void BM_SearchMatchesOverMembers(benchmark::State& state)
{
    QStringList names = groupBenchShownNames();
    // Taken when the keystroke benchmark left no names, for example when a filter selects this one
    // alone. The generated names keep the search at 500 entries.
    if (names.isEmpty())
        for (int i = 0; i < kGroupBenchMembers; ++i) names << groupBenchName(i);
    int matched = 0;
    for (auto _ : state) {
        // Reset in each pass, so the counter gives the matches of one pass and can be compared
        // with the rows shown in the list.
        matched = 0;
        for (const QString& name : names) matched += searchMatches(name, QStringLiteral("z")) ? 1 : 0;
        benchmark::DoNotOptimize(matched);
    }
    state.counters["shown"] = matched;
}
BENCHMARK(BM_SearchMatchesOverMembers)->Unit(benchmark::kMicrosecond);

} // namespace
