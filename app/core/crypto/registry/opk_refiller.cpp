/*
 * Asks the service how many one-time prekeys it still holds and tops them up to kTarget. The count
 * alone decides: at 100 or more nothing is generated or sent, and below that only the difference
 * is made and posted.
 */
#include "app/core/crypto/registry/opk_refiller.h"

#include "app/core/crypto/registry/key_requests.h"
#include "app/core/crypto/registry/prekey_publisher.h"

Task<OpkRefillResult> OpkRefiller::checkAndRefill()
{
    HttpRequestOptions countRequest = HttpRequestOptions::get("/devices/me/keys/onetime/count");
    const HttpClientResponse counted = co_await http_.send(std::move(countRequest));
    const int64_t count = keyreq::requireInt(keyreq::dataOf(keyreq::envelopeOf(counted)), "count");
    if (count >= kTarget) co_return OpkRefillResult{};

    // With 63 left on the service, 100 - 63 = 37 new keys are made.
    const QList<OneTimePrekeyRecord> fresh = co_await oneTimePrekeys_.generateBatch(static_cast<int>(kTarget - count));
    Json opks = Json::array();
    for (const OneTimePrekeyRecord& r : fresh) opks.push_back(oneTimePrekeyJson(r));
    HttpRequestOptions upload = HttpRequestOptions::withJson("POST", "/devices/me/keys/onetime", {{"onetime_prekeys", opks}});
    const HttpClientResponse uploaded = co_await http_.send(std::move(upload));
    // The number itself is dropped; reading it makes a reply without it fail.
    keyreq::requireInt(keyreq::dataOf(keyreq::envelopeOf(uploaded)), "onetime_prekey_count");
    co_return OpkRefillResult{};
}
