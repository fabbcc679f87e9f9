#include "app/features/chat/logic/attachments/composer_staged_files.h"

#include "app/core/downloads/temp_work_claims.h"

#include <map>
#include <memory>
#include <vector>

namespace {

// The claims on each conversation's staged files.
struct StagedClaims {
    std::map<QString, std::vector<TempWorkClaim>> byChat;
};

const Provider<std::shared_ptr<StagedClaims>> stagedClaimsProvider{"composerStagedClaims",
                                                                  [](Ref&) { return std::make_shared<StagedClaims>(); }};

std::vector<TempWorkClaim> claimsOn(ProviderContainer& scope, const QList<PickedFile>& files)
{
    std::vector<TempWorkClaim> claims;
    const std::shared_ptr<TempWorkClaims> work = scope.read(tempWorkClaimsProvider);
    for (const PickedFile& f : files)
        if (!f.path.isEmpty()) claims.push_back(work->claim(f.path));
    return claims;
}

} // namespace

std::shared_ptr<void> holdComposerFiles(ProviderContainer& scope, const QList<PickedFile>& files)
{
    // The caller sees only an opaque pointer; the claims are destroyed with its last copy.
    return std::make_shared<std::vector<TempWorkClaim>>(claimsOn(scope, files));
}

void setComposerAttachments(ProviderContainer& scope, const QString& chatId, QList<PickedFile> files)
{
    // The new claims come before the old ones go, so a file staged still is never unclaimed; the
    // old ones go before the change is heard, so a file no longer staged is unclaimed by then.
    std::vector<TempWorkClaim> claims = claimsOn(scope, files);
    std::vector<TempWorkClaim>& held = scope.read(stagedClaimsProvider)->byChat[chatId];
    held.swap(claims);
    claims.clear();
    scope.read(chatComposerAttachmentDraftProvider(chatId).notifier)->setState(std::move(files));
}
