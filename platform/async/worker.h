#pragma once
// Runs blocking work on a background worker and awaits its result; an exception thrown by
// the work is rethrown in the awaiting coroutine.
//
//   auto decode = [=] { return decodeScaled(path, size); };
//   QImage small = co_await runOnWorker(std::move(decode));

#include "platform/async/task.h"

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

template <typename Fn> auto runOnWorker(Fn fn, QThreadPool* pool = QThreadPool::globalInstance())
    -> Task<std::invoke_result_t<Fn>>
{
    using R = std::invoke_result_t<Fn>;
    if constexpr (std::is_void_v<R>) {
        // Named futures: GCC 12 may destroy a brace-initialised temporary of a co_await twice.
        QFuture<std::exception_ptr> running = QtConcurrent::run(pool, [fn = std::move(fn)]() mutable {
            try {
                fn();
                return std::exception_ptr{};
            } catch (...) {
                return std::current_exception();
            }
        });
        std::exception_ptr error = co_await running;
        if (error) std::rethrow_exception(error);
    } else {
        struct Outcome {
            std::optional<R> value;
            std::exception_ptr error;
        };
        // The outcome comes back in a shared box: what the future hands its awaiter is a copy,
        // and a copy of a large result would cost this thread about as much as making it.
        QFuture<std::shared_ptr<Outcome>> running = QtConcurrent::run(pool, [fn = std::move(fn)]() mutable {
            auto o = std::make_shared<Outcome>();
            try {
                o->value.emplace(fn());
            } catch (...) {
                o->error = std::current_exception();
            }
            return o;
        });
        const std::shared_ptr<Outcome> out = co_await running;
        if (out->error) std::rethrow_exception(out->error);
        co_return std::move(*out->value);
    }
}
