/*
 * Stores the new stage before emitting, so slots read it.
 */
#include "app/core/models/app_update_stage.h"

void AppUpdateStageHolder::set(std::optional<AppUpdateStage> stage) {
    if (stage == value_) return;
    value_ = std::move(stage);
    emit changed();
}
