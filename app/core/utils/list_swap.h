#pragma once
// Exchanges two elements of a reorderable board's list.
//
//   tiles = swappedInList(tiles, from, to);
//
// With valid, distinct indexes the result is a new list with the two elements exchanged.
// Otherwise the given list itself comes back: for Qt's implicitly shared containers (QList)
// the result shares the caller's buffer, so `result.isSharedWith(list)` tells "nothing
// changed" without comparing elements; other containers come back moved or copied unchanged.
// Either way the result is a value, so changing it never changes the caller's list.

#include <cstdint>
#include <utility>

template <typename List> List swappedInList(List list, int64_t first, int64_t second)
{
    const auto length = static_cast<int64_t>(list.size());
    if (first < 0 || second < 0 || first >= length || second >= length || first == second) return list;
    using Index = typename List::size_type;
    using std::swap;
    swap(list[static_cast<Index>(first)], list[static_cast<Index>(second)]);
    return list;
}
