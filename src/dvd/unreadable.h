// What a source could not read, for the filters that parse its bytes. The DVD source delivers
// zeros in place of sectors the medium cannot give, so that every byte keeps its place; a
// parser that meets such a stretch asks here what it was.
#pragma once

#include "media/com.h"

struct IUnreadableStretches : IUnknown {
    static constexpr IID iid = MakeGuid("5B0E2C61-8A3D-4F7E-9C21-3D6A0B7E4F15");
    // Stretch `index` (0 = the first, in the order met) of the current area, in bytes from
    // its start: [*begin, *end) was delivered as zeros. With *gaveUp TRUE the source gave up
    // at *begin after a long run of unreadable sectors: nothing from there on is delivered
    // (*end is the end of the area). S_OK; S_FALSE past the last stretch; E_POINTER.
    virtual HRESULT GetUnreadable(LONG index, LONGLONG* begin, LONGLONG* end, BOOL* gaveUp) = 0;
};
