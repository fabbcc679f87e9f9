// Display-name sanitising of typical names, and the list filter's name search with a warm
// pinyin cache.
#include "app/core/utils/display_name.h"
#include "app/core/utils/name_search.h"

#include <benchmark/benchmark.h>

#include <QStringList>

namespace {

// The list is a function-local static, built on the first call and then handed out by reference,
// so the benchmarks share the same strings and no timed loop pays for building them.
const QStringList& typicalNames()
{
    static const QStringList names{
        "Alice Chen",
        QString::fromUtf8("张三"),
        QString::fromUtf8("李小龙 🐉"),
        QString::fromUtf8("María José Álvarez"),
        QString::fromUtf8("👨‍👩‍👧‍👦 Family group"),
        QString::fromUtf8("  Padded\u200B name\u202E  "),
        QString::fromUtf8("山田太郎"),
        QString::fromUtf8("김민준"),
    };
    return names;
}

void BM_SanitizeTypicalNames(benchmark::State& state)
{
    const QStringList& names = typicalNames();
    for (auto _ : state) {
        for (const QString& name : names) benchmark::DoNotOptimize(sanitizeDisplayName(name));
    }
    // One iteration sanitises all eight names, so the item rate counts names, not passes over the
    // list.
    state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK(BM_SanitizeTypicalNames);

void BM_SanitizeLongName(benchmark::State& state)
{
    QString name;
    for (int i = 0; i < 200; ++i) name += QString::fromUtf8("名");
    for (auto _ : state) benchmark::DoNotOptimize(sanitizeDisplayName(name));
}
BENCHMARK(BM_SanitizeLongName);

void BM_SearchMatchesWarmCache(benchmark::State& state)
{
    const QStringList& names = typicalNames();
    // The warm-up asks for "zs" while the timed loop asks for "xl", so the timed calls find each
    // name already seen but do not repeat the warm-up's query.
    for (const QString& name : names) searchMatches(name, "zs"); // warm the cache
    for (auto _ : state) {
        for (const QString& name : names) benchmark::DoNotOptimize(searchMatches(name, "xl"));
    }
    state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK(BM_SearchMatchesWarmCache);

} // namespace
