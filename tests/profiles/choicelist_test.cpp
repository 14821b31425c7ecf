/*
 * Tests the parsing of comma-separated choice lists. Each item is either value$label or a bare
 * text that serves as both value and label. The value-label lookups run over the raw list text.
 */
#include "profiles/choicelist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only the first dollar splits an item, so a$b$c keeps b$c as its label. Without a dollar, value
// and label are both the whole item.
TEST(ChoiceList, SplitsItemsAtTheFirstDollar) {
    struct Case {
        const wchar_t* item;
        const wchar_t* value;
        const wchar_t* label;
    };
    const Case cases[] = {
        {L"25000$25 fps", L"25000", L"25 fps"},
        {L"640*480", L"640*480", L"640*480"},
        {L"a$b$c", L"a", L"b$c"},
        {L"$label", L"", L"label"},
        {L"value$", L"value", L""},
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        const ChoiceItem item = SplitChoiceItem(c.item);
        EXPECT_EQ(item.value, c.value) << c.item;
        EXPECT_EQ(item.label, c.label) << c.item;
    }
}

// Empty items between commas are kept, but a trailing empty piece is dropped, so a single comma
// yields one empty item.
TEST(ChoiceList, SplitsTheListAsTheDialogFillsIt) {
    struct Case {
        const wchar_t* list;
        std::vector<std::wstring_view> items;
    };
    const Case cases[] = {
        {L"", {}},
        {L"a", {L"a"}},
        {L"a,b", {L"a", L"b"}},
        {L"a,,b", {L"a", L"", L"b"}},  // an empty item between commas stays
        {L"a,b,", {L"a", L"b"}},       // an empty last piece does not
        {L",", {L""}},
        {L"1$Mono,2$Stereo", {L"1$Mono", L"2$Stereo"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitChoiceList(c.list), c.items) << c.list;
}

// Two values share the label 29.97, so ValueForLabel returns the first, 29970. Lookups need an
// exact match of the whole value or label.
TEST(ChoiceList, MapsBetweenValuesAndLabels) {
    const wchar_t* list = L"25000$25,29970$29.97,640*480,30000$29.97,x$";
    EXPECT_EQ(LabelForValue(list, L"29970"), L"29.97");
    EXPECT_EQ(ValueForLabel(list, L"29.97"), L"29970");  // the first of two equal labels wins
    EXPECT_EQ(LabelForValue(list, L"30000"), L"29.97");
    EXPECT_EQ(LabelForValue(list, L"640*480"), L"640*480");
    EXPECT_EQ(ValueForLabel(list, L"640*480"), L"640*480");
    EXPECT_EQ(LabelForValue(list, L"2997"), L"");  // exact matches only
    EXPECT_EQ(ValueForLabel(list, L"29"), L"");
    EXPECT_EQ(LabelForValue(list, L"12345"), L"");
    EXPECT_EQ(LabelForValue(L"", L""), L"");
}

}  // namespace
