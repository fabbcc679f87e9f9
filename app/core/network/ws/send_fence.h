#pragma once
// Frames that must not leave the process before something is on disk, and the queue that holds
// them in order.
//
// An encrypted message frame carries a ratchet step: the session state saved after it must
// survive a power cut before the ciphertext leaves, or the restarted device would use the same
// message key for another message. The session managers commit those steps without waiting for
// the disk (the commits of a burst then share one flush) and register here what completes once
// their steps so far are flushed. The realtime client holds an encrypted frame until that is
// done, and every later frame behind it, so frames reach the wire in the order they were sent.
//
//   SendFences::Registration reg = SendFences::add([&db](const auto&) { return db.flushed(); });
//   HeldSends queue([socket](const QString& text) { socket->send(text); });
//   queue.send(text, SendFences::pending(*envelope.ciphertextFragments));

#include "app/core/models/ciphertext_fragment_wire.h"
#include "platform/async/completer.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class SendFences {
public:
    // Completes once the steps of a frame carrying these fragments are on disk: at once when
    // there is none, with an error when the flush failed. An owner that knows which of its steps
    // they are waits for those, and fails (never at once) when one of them was not written; one
    // that does not, or with no fragments given (the frame is unknown), waits for every step it
    // made so far. One that is complete when returned has succeeded.
    using Source = std::function<Completer<void>(const std::vector<CiphertextFragmentWire>& fragments)>;

    // The source counts while its registration lives.
    class Registration {
    public:
        Registration() = default;
        explicit Registration(uint64_t id) : id_(id) {}
        ~Registration();
        Registration(Registration&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
        Registration& operator=(Registration&& other) noexcept;
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        uint64_t id_ = 0;
    };

    static Registration add(Source source);
    // What a frame carrying these fragments, handed over now, must wait for; empty when every
    // source is flushed.
    static std::vector<Completer<void>> pending(const std::vector<CiphertextFragmentWire>& fragments = {});
};

class HeldSends {
public:
    using Write = std::function<void(const QString& text)>;

    explicit HeldSends(Write write) : write_(std::move(write)) {}
    ~HeldSends() { *alive_ = false; }
    HeldSends(const HeldSends&) = delete;
    HeldSends& operator=(const HeldSends&) = delete;

    // Writes the frame now when nothing is held and it waits for nothing; else after every frame
    // handed over before it and after its fences. A frame whose fence failed is dropped (the
    // step it carries may not be on disk) with a warning naming `what`.
    void send(QString text, std::vector<Completer<void>> fences, QString what = {});
    // The connection is gone: what is held goes nowhere.
    void clear();
    size_t held() const { return held_.size(); }

private:
    struct Held {
        QString text;
        std::vector<Completer<void>> fences;
        QString what;
    };
    Task<void> drain();

    Write write_;
    std::deque<Held> held_;
    bool draining_ = false;
    uint64_t generation_ = 0; // bumped by clear()
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
