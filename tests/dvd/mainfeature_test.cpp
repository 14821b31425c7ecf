// The folding rule on plain titles (lists of cells with lengths): which titles are copies of
// which, which one a group keeps, and which title is the main feature.
#include "dvd/mainfeature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zv::dvd;

namespace {

// A readable title of title set 1 playing cells (VOB id, cell id) in this order, 2 s each.
TitleCells Plays(std::vector<std::pair<int, int>> cells, double ms = -1) {
    // Only readable titles take part in folding, and each cell goes into title set 1 so InTitleSet
    // can later move all of them together.
    TitleCells t;
    t.readable = true;
    for (auto [vob, cell] : cells)
        t.cells.push_back({1, vob, cell});
    // A negative `ms` means 2000 ms per cell, so the four cells of `film` give 8000 ms; a
    // non-negative `ms` lets a case give a copy a longer playback time than the title it copies.
    t.durationMs = ms >= 0 ? ms : 2000.0 * double(cells.size());
    return t;
}

// The empty title stands for one that could not be read; the cases expect it to be neither a copy
// nor the main feature.
TitleCells Unreadable() {
    return {};
}

// Gives every cell the title set `vts`, so the same (VOB, cell) pairs name different cells; the
// cases use this to show that the title set is part of a cell's identity.
TitleCells InTitleSet(int vts, TitleCells t) {
    for (CellId& c : t.cells)
        c.titleSet = vts;
    return t;
}

}  // namespace

TEST(FoldTitles, CopiesMainFeatureAndTies) {
    // The four cells in disc order: VOB 1 cells 1 and 2, then VOB 2 cells 1 and 2.
    const std::vector<std::pair<int, int>> film = {{1, 1}, {1, 2}, {2, 1}, {2, 2}};
    // The same four cells out of disc order: after (2, 1) comes (1, 2), which steps back on the
    // disc.
    const std::vector<std::pair<int, int>> scrambled = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    struct Case {
        const char* what;
        std::vector<TitleCells> titles;
        // Index of the one title expected to carry mainFeature.
        int main;                      // 0-based, -1 for none
        // One entry per input title, holding the index of the title it copies.
        std::vector<int> duplicateOf;  // per title, -1 for no copy
    };
    // As a trace of one case, in "a cell played twice" title 0 plays (1, 2) twice, which steps
    // back like `scrambled`; title 1 plays the same cells in disc order, so title 0 folds onto 1
    // and title 1 is the main feature.
    const Case cases[] = {
        {"extras around the film, no copies",
         {Plays({{3, 1}}), Plays(film), Plays({{4, 1}, {4, 2}})},
         1,
         {-1, -1, -1}},
        {"identical cells: the later title is the copy",
         {Plays(film), Plays({{3, 1}}), Plays(film)},
         0,
         {-1, -1, 0}},
        {"same cells in another order: the title in disc order is kept, even when it comes later",
         {Plays({{3, 1}}), Plays(scrambled), Plays(film), Plays(scrambled)},
         2,
         {-1, 2, -1, 2}},
        {"a cell played twice steps back too",
         {Plays({{1, 1}, {1, 2}, {1, 2}, {2, 1}, {2, 2}}), Plays(film)},
         1,
         {1, -1}},
        {"the copy is folded even when its playback time says it is longer",
         {Plays(film, 8000), Plays(scrambled, 9000)},
         0,
         {-1, 0}},
        {"a subset is no copy: the longer title is the main feature",
         {Plays({{1, 1}, {1, 2}}), Plays(film)},
         1,
         {-1, -1}},
        {"other cells besides are no copy either",
         {Plays(film), Plays({{1, 1}, {1, 2}, {2, 1}, {2, 2}, {5, 1}})},
         1,
         {-1, -1}},
        {"disjoint titles of equal length: the lower number wins the tie",
         {Plays({{3, 1}}), Plays({{1, 1}, {1, 2}}), Plays({{2, 1}, {2, 2}})},
         1,
         {-1, -1, -1}},
        {"equal cell ids in two title sets are different cells",
         {Plays(film), InTitleSet(2, Plays(film))},
         0,
         {-1, -1}},
        {"copies of an extra fold too; the film stays the main feature",
         {Plays({{3, 1}}), Plays({{3, 1}}), Plays(film)},
         2,
         {-1, 0, -1}},
        {"unreadable titles take no part",
         {Unreadable(), Plays({{3, 1}}), Unreadable()},
         1,
         {-1, -1, -1}},
        {"a title without cell ids is no copy but may be the main feature",
         {Plays(film), TitleCells{true, 60000.0, {}}},
         1,
         {-1, -1}},
        {"nothing readable: no main feature", {Unreadable(), Unreadable()}, -1, {-1, -1}},
        {"no titles", {}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<FoldedTitle> folded = FoldTitles(c.titles);
        // FoldTitles must return one result per input title, including unreadable ones, so indexes
        // in `duplicateOf` line up with the input.
        ASSERT_EQ(folded.size(), c.titles.size());
        std::vector<int> duplicateOf;
        // `main` keeps the last flagged index and `mains` counts the flags, so a result with two
        // main features fails the EXPECT_LE even if the last flag happens to be the expected one.
        int main = -1, mains = 0;
        for (size_t t = 0; t < folded.size(); ++t) {
            duplicateOf.push_back(folded[t].duplicateOf);
            if (folded[t].mainFeature) {
                main = int(t);
                ++mains;
            }
        }
        EXPECT_EQ(duplicateOf, c.duplicateOf);
        EXPECT_EQ(main, c.main);
        EXPECT_LE(mains, 1);
    }
}
