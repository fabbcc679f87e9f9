#pragma once
// What a batch of thousands leaves behind (its frames and callbacks), freed on a pool thread:
// freeing tens of thousands of small blocks costs the main thread milliseconds just when the
// batch's acknowledgement is due to leave. For plain values only: nothing whose destructor
// reaches objects of the main thread. A few values are freed in place.
//
//   freeOffThread(std::move(group));

#include <QThreadPool>

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

template <typename T> void freeOffThread(std::vector<T>&& values)
{
    static constexpr size_t kInPlace = 256; // a thread's hand-over costs more below that
    if (values.size() < kInPlace) {
        std::vector<T>().swap(values);
        return;
    }
    auto held = std::make_shared<std::vector<T>>(std::move(values));
    values = {};
    // Emptied inside the task, so the values go on the pool thread whoever drops the task last.
    QThreadPool::globalInstance()->start([held] { std::vector<T>().swap(*held); });
}
