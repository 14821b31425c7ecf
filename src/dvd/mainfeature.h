// Which title is the film: copies of a title are folded into it, then the longest title is the
// main feature. Works on the cell tables alone (no VOB data is read), so it costs nothing at
// open time. Internal to the DVD access library; the tests call FoldTitles on plain data.
//
// Many discs, and protected ones above all, list the film several times: titles that play the
// same cells (the same VOB id / cell id pairs of the same title set), often in another order
// or with a few cells swapped so that all but one play it scrambled. Such titles are copies of
// one another. A title that plays only some of another's cells (a chapter on its own, the film
// without its credits) or other cells besides (another cut of the film) is not a copy.
#pragma once

#include <compare>
#include <vector>

namespace zv::dvd {

// One cell of a title set's title VOBs, named as the program chain's cell position table names
// it.
struct CellId {
    int titleSet = 0;
    int vob = 0;   // VOB id
    int cell = 0;  // cell id inside the VOB

    friend auto operator<=>(const CellId&, const CellId&) = default;
};

// What folding needs of one title.
struct TitleCells {
    bool readable = false;      // an unreadable title takes no part
    double durationMs = 0;      // the title's playback time
    std::vector<CellId> cells;  // in playback order; empty when the tables name no cell ids
};

struct FoldedTitle {
    bool mainFeature = false;
    int duplicateOf = -1;  // a folded copy: the 0-based title it is a copy of; -1 otherwise
};

// Folds the titles (given in title-table order) and picks the main feature; one result per
// title. Titles whose cells, taken as sets, are equal form a group; the group keeps one title,
// its others become copies of it. The title kept is the one that plays its cells most nearly
// in the order they lie on the disc (the fewest steps back to a lower VOB id / cell id, or to
// the same cell again), then the lowest title number: the film plays its cells in the order
// they were authored, which is their order on the disc, while the scrambled copies jump back
// and forth. The main feature is then the longest readable title that is not a copy, the
// lowest title number on equal lengths, so that the same disc always gives the same answer.
// No title is the main feature only when none is readable.
std::vector<FoldedTitle> FoldTitles(const std::vector<TitleCells>& titles);

}  // namespace zv::dvd
