#pragma once
// ICU's character break iterator for this thread, or null when ICU cannot make one.
//
//   if (icu::BreakIterator* it = graphemeIterator()) { it->setText(u); ... }

#include <unicode/brkiter.h>

icu::BreakIterator* graphemeIterator();
