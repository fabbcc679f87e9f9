#pragma once
// The caption typed beside a picked image, file or batch: its text and mention fragments in
// reading order, and the mentions it carries.

#include "app/core/models/fragment.h"

#include <vector>

struct CaptionContent {
    std::vector<Fragment> fragments;
    std::vector<MentionFragment> mentions;

    bool isEmpty() const { return fragments.empty() && mentions.empty(); }
    bool operator==(const CaptionContent&) const = default;
};
