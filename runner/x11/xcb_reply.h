#pragma once
// Replies of the X server's protocol library, which the caller frees with free().

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, XcbFree>;

// The atom of `name`; XCB_ATOM_NONE when it cannot be read, or when `onlyIfExists` and no
// client made it yet.
xcb_atom_t xcbInternAtom(xcb_connection_t* c, const char* name, bool onlyIfExists = true);
