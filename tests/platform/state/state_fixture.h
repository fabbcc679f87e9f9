/*
 * Provides the state tests with two small notifiers and a guard that collects printed log lines
 * while it exists.
 */
#pragma once
// Small notifiers and a log capture shared by the state container tests.

#include "platform/log/logger.h"
#include "platform/state/state.h"

#include <QString>

#include <string>
#include <vector>

namespace statetest {

// The hook captures this, so an instance must stay where it was constructed. The destructor puts
// the earlier hook back, which means nested captures have to end in reverse order.
struct CapturedLog {
    std::vector<std::string> lines;
    PrintHook previous;
    CapturedLog() { previous = setPrintHook([this](const std::string& l) { lines.push_back(l); }); }
    ~CapturedLog() { setPrintHook(previous); }
};

class CounterNotifier : public StateNotifier<int> {
public:
    CounterNotifier() : StateNotifier(0) {}
    explicit CounterNotifier(int start) : StateNotifier(start) {}
    void set(int v) { setState(v); }
    void increment() { setState(state() + 1); }
};

// Records its lifecycle into a shared journal.
class JournalNotifier : public StateNotifier<QString> {
public:
    // The journal is borrowed and must outlive the notifier, because dispose() writes to it.
    JournalNotifier(std::vector<std::string>* journal, std::string tag)
        : StateNotifier(QString()), journal_(journal), tag_(std::move(tag))
    {
        journal_->push_back("create " + tag_);
    }
    void set(const QString& v) { setState(v); }

protected:
    void dispose() override { journal_->push_back("dispose " + tag_); }

private:
    std::vector<std::string>* journal_;
    std::string tag_;
};

} // namespace statetest
