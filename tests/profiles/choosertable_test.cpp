/*
 * Checks the built-in table that maps menu command ids to profile ids and categories, and the
 * helpers that cut an entry's text into title, box text and description.
 */
#include "profiles/choosertable.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Command 32801 maps to profile 0, and so does every command with no entry, whether inside the
// range (32811, 32812) or outside it (0, 32928, -1).
TEST(ChooserTable, MapsCommandsToProfiles) {
    struct Case {
        int32_t command;
        int32_t profile;
    };
    const Case cases[] = {
        {32801, 0},  {32813, 10}, {32814, 11}, {32874, 101}, {32850, 46}, {32852, 47},
        {32884, 48}, {32824, 19}, {32825, 20}, {32886, 53},  {32887, 54}, {32927, 106},
        {32811, 0},  {32812, 0},  {0, 0},      {32928, 0},   {-1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProfileIdForCommand(c.command), c.profile) << c.command;
}

// Unique profile ids, 107 of them, ranging from 0 to 106, can only be the full run 0..106 with no
// gaps. Categories must not decrease from one entry to the next.
TEST(ChooserTable, EveryProfileHasExactlyOneEntry) {
    std::set<int32_t> profiles, commands;
    int32_t lastCategory = 0;
    for (const ChooserEntry& e : ChooserEntries()) {
        EXPECT_TRUE(profiles.insert(e.profileId).second) << e.profileId;
        EXPECT_TRUE(commands.insert(e.commandId).second) << e.commandId;
        EXPECT_GE(e.commandId, 32801);
        EXPECT_LE(e.commandId, 32927);
        EXPECT_GE(e.categoryId, lastCategory);  // added category by category
        lastCategory = e.categoryId;
    }
    EXPECT_EQ(profiles.size(), 107u);
    EXPECT_EQ(*profiles.begin(), 0);
    EXPECT_EQ(*profiles.rbegin(), 106);
    ASSERT_EQ(ChooserCategories().size(), 17u);
    for (std::size_t i = 0; i < 17; ++i)
        EXPECT_EQ(ChooserCategories()[i].id, int32_t(i + 1));
}

// For the first entry, title and box text coincide, and the description is the text that follows
// them.
TEST(ChooserTable, SplitsEntryTexts) {
    const ChooserEntry& first = ChooserEntries()[0];
    EXPECT_EQ(ChooserEntryTitle(first), L"ASF-Advanced Streaming Format(*.asf)");
    EXPECT_EQ(ChooserEntryBoxText(first), L"ASF-Advanced Streaming Format(*.asf)");
    EXPECT_EQ(ChooserEntryDescription(first),
              L"Microsoft advanced streaming media,widely used for network.");
    // The description may hold a ")" of its own; the box text stops at the first.
    const ChooserEntry* hdAsf = nullptr;
    for (const ChooserEntry& e : ChooserEntries())
        if (e.commandId == 32831) hdAsf = &e;
    ASSERT_NE(hdAsf, nullptr);
    // The box text ends at the first closing parenthesis, even though the description contains
    // another one.
    EXPECT_EQ(ChooserEntryBoxText(*hdAsf), L"HD-ASF Video(*.asf)");
}

}  // namespace
