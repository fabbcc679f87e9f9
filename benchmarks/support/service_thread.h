#pragma once
// The local chat service on a thread of its own, as in use it runs on another machine: its own
// event loop and its own virtual clock. Whatever a benchmark asks of it (accounts, codes, the
// clock, teardown) runs on that thread and is waited for, so no state of the service is touched
// from two threads. Inline, it runs on the calling thread and on the calling thread's clock,
// the arrangement of one thread for everything.
//
//   VirtualClock clock;
//   benchsupport::ThreadClocks clocks(clock);
//   ScopedClock use(clocks);
//   benchsupport::ServiceThread service({.encryptionByDefault = true});
//   const auto code = service.call([](testsupport::LocalChatService& s, auto&) { return s.lastCode(phone); });
//   service.advance(61'000); clock.advance(61'000);

#include "app/core/network/api_client.h"
#include "platform/time/clock.h"
#include "platform/time/virtual_clock.h"
#include "tests/support/fake_service/fake_api_config.h"
#include "tests/support/fake_service/fake_chat_service.h"
#include "tests/support/fake_service/local_service.h"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace benchsupport {

// The clock in force for the process, one per thread: a thread that named a clock of its own
// sees that one, every other thread the shared one. Clock::current() is one for the process,
// and a virtual clock is not safe to share between threads.
class ThreadClocks final : public Clock {
public:
    explicit ThreadClocks(Clock& shared) : shared_(shared) {}

    // The calling thread's clock from now on (nullptr: the shared one again).
    static void useOnThisThread(Clock* clock) { own() = clock; }

    int64_t nowMs() const override { return mine().nowMs(); }
    TimerHandle schedule(int64_t delayMs, std::function<void()> fn) override { return mine().schedule(delayMs, std::move(fn)); }
    TimerHandle periodic(int64_t intervalMs, std::function<void()> fn) override
    {
        return mine().periodic(intervalMs, std::move(fn));
    }

private:
    static Clock*& own()
    {
        static thread_local Clock* clock = nullptr;
        return clock;
    }
    Clock& mine() const { return own() ? *own() : shared_; }

    Clock& shared_;
};

class ServiceThread {
public:
    // ownThread false: the service on the calling thread (and its clock), as before it moved.
    explicit ServiceThread(testsupport::LocalServiceOptions options, bool ownThread = true) : threaded_(ownThread)
    {
        if (threaded_) {
            thread_.setObjectName(QStringLiteral("local-service"));
            thread_.start();
            context_.moveToThread(&thread_);
        }
        run([this, options = std::move(options)]() mutable {
            if (threaded_) ThreadClocks::useOnThisThread(&clock_);
            fake_ = std::make_unique<testsupport::FakeChatService>();
            service_ = std::make_unique<testsupport::LocalChatService>(*fake_, std::move(options));
            api_ = testsupport::apiConfigFor(*fake_);
            wsUrl_ = fake_->wsUrl();
            return 0;
        });
    }

    ~ServiceThread()
    {
        run([this] {
            service_.reset();
            fake_.reset();
            if (threaded_) ThreadClocks::useOnThisThread(nullptr);
            return 0;
        });
        if (threaded_) {
            // Leaving the loop deletes what the service's sockets left for later.
            thread_.quit();
            thread_.wait();
        }
    }

    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;

    // Runs fn(service, fake) on the service's thread and returns what it returned (or rethrows).
    template <typename Fn> auto call(Fn fn)
    {
        using R = std::invoke_result_t<Fn&, testsupport::LocalChatService&, testsupport::FakeChatService&>;
        return run([this, &fn]() -> R { return fn(*service_, *fake_); });
    }

    // Moves the service's own clock (none of its own inline: the caller moves the shared one).
    void advance(int64_t ms)
    {
        if (threaded_) run([this, ms] { clock_.advance(ms); return 0; });
    }

    bool threaded() const { return threaded_; }
    // What a client needs to reach the service, read once on its thread.
    const ApiClientConfig& apiConfig() const { return api_; }
    const QString& wsUrl() const { return wsUrl_; }

private:
    template <typename Fn> auto run(Fn fn) -> std::invoke_result_t<Fn&>
    {
        using R = std::invoke_result_t<Fn&>;
        if (!threaded_) return fn();
        std::optional<R> out;
        std::exception_ptr error;
        QMetaObject::invokeMethod(
            &context_,
            [&] {
                try {
                    out.emplace(fn());
                } catch (...) {
                    error = std::current_exception();
                }
            },
            Qt::BlockingQueuedConnection);
        if (error) std::rethrow_exception(error);
        return std::move(*out);
    }

    const bool threaded_;
    QThread thread_;
    QObject context_;
    VirtualClock clock_;
    std::unique_ptr<testsupport::FakeChatService> fake_;
    std::unique_ptr<testsupport::LocalChatService> service_;
    ApiClientConfig api_;
    QString wsUrl_;
};

} // namespace benchsupport
