#include "app/core/utils/grapheme_iterator.h"

#include <memory>

// ICU's character break iterator: Qt 6.4's QTextBoundaryFinder splits some clusters (a spacing
// mark followed by an emoji modifier even inside the modifier's surrogate pair), ICU 72 follows
// the extended grapheme cluster rules. Creating one is costly, so each thread keeps its own.
icu::BreakIterator* graphemeIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}
