/*
 * Reads the hexadecimal id group out of a stream's name and tests it against a chosen track id. It
 * also finds a filter's pins, either by direction and index or by output name. Both pin lookups
 * enumerate into a local ComPtr vector and return the raw pointer of the match.
 */
#include "demux/streamnames.h"

#include <cwchar>
#include <string>
#include <vector>

#include "media/com.h"

namespace zv::demux {

bool ParseStreamIds(std::wstring_view name, StreamIds* ids) {
    const std::wstring text(name);
    // Every '(' is tried in turn, so a bracket that does not hold an id group is passed over.
    for (size_t at = text.find(L'('); at != std::wstring::npos; at = text.find(L'(', at + 1)) {
        StreamIds found;
        // All three numbers must scan. In "AC3 (5.1) (0100,bd,80)", the first bracket scans only 5
        // before '.' fails the literal ',', giving a count of 1; the next bracket gives 3.
        if (swscanf(text.c_str() + at, L"(%x,%x,%x)", &found.pid, &found.pes, &found.sub) == 3) {
            *ids = found;
            return true;
        }
    }
    return false;
}

bool StreamMatches(const StreamIds& ids, int32_t chosenId) {
    if (chosenId < 0) return false;
    if (ids.sub != unsigned(chosenId & 0xFF)) return false;
    // Example: chosen 0xBD80 needs sub 0x80 and ignores the PES id. Chosen 0xC100 needs sub 0 and
    // PES 0xC1.
    return ids.sub != 0 || ids.pes == unsigned((chosenId >> 8) & 0xFF);
}

IPin* PinOf(IBaseFilter* filter, PIN_DIRECTION dir, int k) {
    std::vector<ComPtr<IPin>> pins;
    if (!filter || FAILED(filter->EnumPins(&pins))) return nullptr;
    for (auto& p : pins) {
        PIN_DIRECTION d;
        // k counts down only on pins of the wanted direction, so k = 1 gives the second such pin.
        if (SUCCEEDED(p->QueryDirection(&d)) && d == dir && k-- == 0) return p.get();
    }
    return nullptr;
}

IPin* SplitterOutput(IBaseFilter* splitter, const wchar_t* name) {
    std::vector<ComPtr<IPin>> pins;
    if (!splitter || FAILED(splitter->EnumPins(&pins))) return nullptr;
    for (auto& p : pins) {
        PIN_INFO info;
        if (SUCCEEDED(p->QueryPinInfo(&info)) && info.dir == PINDIR_OUTPUT && info.achName == name)
            return p.get();
    }
    return nullptr;
}

}  // namespace zv::demux
