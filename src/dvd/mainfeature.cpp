#include "dvd/mainfeature.h"

#include <algorithm>
#include <map>

namespace zv::dvd {
namespace {

// Steps back in the disc's order while the title plays: a cell that does not come after the
// one played before it.
int StepsBack(const std::vector<CellId>& cells) {
    int steps = 0;
    for (size_t i = 1; i < cells.size(); ++i)
        if (!(cells[i - 1] < cells[i])) ++steps;
    return steps;
}

std::vector<CellId> CellSet(std::vector<CellId> cells) {
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
    return cells;
}

}  // namespace

std::vector<FoldedTitle> FoldTitles(const std::vector<TitleCells>& titles) {
    std::vector<FoldedTitle> out(titles.size());

    // Group the titles by the set of cells they play; each group keeps its first title in the
    // order of preference (fewest steps back, then lowest number).
    std::map<std::vector<CellId>, int> kept;
    for (int t = 0; t < int(titles.size()); ++t) {
        const TitleCells& title = titles[size_t(t)];
        if (!title.readable || title.cells.empty()) continue;
        auto [it, added] = kept.emplace(CellSet(title.cells), t);
        if (added) continue;
        const int other = it->second;
        if (StepsBack(title.cells) < StepsBack(titles[size_t(other)].cells)) it->second = t;
    }
    for (int t = 0; t < int(titles.size()); ++t) {
        const TitleCells& title = titles[size_t(t)];
        if (!title.readable || title.cells.empty()) continue;
        const int keeper = kept.at(CellSet(title.cells));
        if (keeper != t) out[size_t(t)].duplicateOf = keeper;
    }

    // The longest title left; a later title must be strictly longer to win.
    int main = -1;
    for (int t = 0; t < int(titles.size()); ++t) {
        const TitleCells& title = titles[size_t(t)];
        if (!title.readable || out[size_t(t)].duplicateOf >= 0) continue;
        if (main < 0 || title.durationMs > titles[size_t(main)].durationMs) main = t;
    }
    if (main >= 0) out[size_t(main)].mainFeature = true;
    return out;
}

}  // namespace zv::dvd
