#pragma once
// A set of ids that keeps insertion order and forgets its oldest id when it grows past its cap,
// so the memories of a long-running agent connection stay small.

#include <QHash>
#include <QString>

#include <deque>

class CappedIdSet {
public:
    explicit CappedIdSet(int cap) : cap_(cap) {}

    bool contains(const QString& id) const { return members_.contains(id); }
    int size() const { return static_cast<int>(order_.size()); }

    // False (and nothing changes) when the id is already held.
    bool insert(const QString& id)
    {
        if (members_.contains(id))
            return false;
        members_.insert(id, true);
        order_.push_back(id);
        while (static_cast<int>(order_.size()) > cap_) {
            members_.remove(order_.front());
            order_.pop_front();
        }
        return true;
    }

private:
    int cap_;
    QHash<QString, bool> members_;
    std::deque<QString> order_;
};
