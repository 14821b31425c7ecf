/*
 * Checks ProfileCatalogue lookups, ordered enumeration and copy handout, then CurrentProfile
 * selection, against a fixture catalogue of four records in which id 1 appears twice. Each test
 * gets a fresh fixture, and the alert capture counts the messages raised, so a test can require
 * that none or exactly one was shown.
 */
#include "profiles/profilecatalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/alert_capture.h"

namespace {

// Width is 100 plus the id, so a loaded record's width tells which id it came from: id 5 gives 105
// and id 1 gives 101. hasVideo is set so a loaded record differs from an all-zero one.
ProfileSettings Profile(int32_t id, const wchar_t* ext) {
    ProfileSettings p{};
    p.profileId = id;
    CopyText(p.formatExt, ext);
    p.encoding.hasVideo = 1;
    p.encoding.width = 100 + id;
    return p;
}

class Catalogue : public ::testing::Test {
  protected:
    void SetUp() override {
        catalogue.Add(Profile(0, L".asf"));
        catalogue.Add(Profile(1, L".avi"));
        catalogue.Add(Profile(1, L".dup"));  // a second record with the same id
        catalogue.Add(Profile(5, L".mp4"));
    }

    ProfileCatalogue catalogue;
    zv::test::AlertCapture alerts;
};

// With two records for id 1, Find returns the one added first, .avi rather than .dup.
TEST_F(Catalogue, FindCopiesTheFirstProfileWithTheId) {
    ProfileSettings found{};
    ASSERT_TRUE(catalogue.Find(1, found));
    EXPECT_EQ(TextOf(found.formatExt), L".avi");
    ASSERT_TRUE(catalogue.Find(5, found));
    EXPECT_EQ(found.encoding.width, 105);

    // A miss leaves the destination untouched.
    ProfileSettings untouched = Profile(99, L".keep");
    // Id 4 lies between existing ids and -1 is below them all; both miss.
    EXPECT_FALSE(catalogue.Find(4, untouched));
    EXPECT_FALSE(catalogue.Find(-1, untouched));
    EXPECT_EQ(untouched.profileId, 99);
    EXPECT_EQ(TextOf(untouched.formatExt), L".keep");
}

// Enumeration follows insertion order and includes the duplicate, and Count counts it too, giving
// 4 records for 3 distinct ids.
TEST_F(Catalogue, EnumeratesInOrderAndAllowsLookupsMeanwhile) {
    std::vector<std::wstring> seen;
    catalogue.Enumerate([&](const ProfileSettings& p) {
        seen.emplace_back(TextOf(p.formatExt));
        ProfileSettings copy;
        EXPECT_TRUE(catalogue.Find(p.profileId, copy));  // same thread, lock held: no deadlock
    });
    EXPECT_EQ(seen, (std::vector<std::wstring>{L".asf", L".avi", L".dup", L".mp4"}));
    EXPECT_EQ(catalogue.Count(), 4u);
    catalogue.Clear();
    EXPECT_TRUE(catalogue.Empty());
}

// Editing an element of the vector Profiles returns must not reach the catalogue's own record.
TEST_F(Catalogue, HandsOutCopies) {
    std::vector<ProfileSettings> copies = catalogue.Profiles();
    CopyText(copies[0].formatExt, L".changed");
    ProfileSettings found;
    ASSERT_TRUE(catalogue.Find(0, found));
    EXPECT_EQ(TextOf(found.formatExt), L".asf");
}

TEST_F(Catalogue, SelectingKeepsEditsOfTheCurrentProfileOnly) {
    CurrentProfile current;
    EXPECT_EQ(current.Select(catalogue, 1), CurrentProfile::Result::Selected);
    // Settings hands back a writable record, so this edit changes the current profile in place.
    current.Settings().encoding.width = 1280;  // an edit made in Settings

    // Selecting the same profile again keeps the edit.
    EXPECT_EQ(current.Select(catalogue, 1), CurrentProfile::Result::Unchanged);
    EXPECT_EQ(current.Encoding().width, 1280);

    // Another one and back restores the file's values.
    EXPECT_EQ(current.Select(catalogue, 5), CurrentProfile::Result::Selected);
    EXPECT_EQ(current.Select(catalogue, 1), CurrentProfile::Result::Selected);
    // Reloading id 1 brings back the catalogue's width of 101 and drops the 1280 edit.
    EXPECT_EQ(current.Encoding().width, 101);
    EXPECT_EQ(alerts.Count(), 0u);
}

// A failed Select returns NotFound, keeps the previous profile and raises one alert per miss. An
// empty catalogue is handled the same way.
TEST_F(Catalogue, AnUnknownIdShowsTheLookupMessageAndKeepsTheProfile) {
    CurrentProfile current;
    ASSERT_EQ(current.Select(catalogue, 5), CurrentProfile::Result::Selected);
    EXPECT_EQ(current.Select(catalogue, 3), CurrentProfile::Result::NotFound);
    EXPECT_EQ(current.Settings().profileId, 5);
    EXPECT_EQ(TextOf(current.Settings().formatExt), L".mp4");
    ASSERT_EQ(alerts.Count(), 1u);
    EXPECT_EQ(alerts.Last(), "Conn\x60t get format");

    ProfileCatalogue empty;
    EXPECT_EQ(current.Select(empty, 0), CurrentProfile::Result::NotFound);
    EXPECT_EQ(alerts.Count(), 2u);
}

TEST_F(Catalogue, TheEmptyStartingRecordDoesNotPassForProfileZero) {
    // Before any profile was taken the record is all zero, id 0 included; selecting profile 0
    // must load it rather than keep the empty record.
    CurrentProfile current;
    EXPECT_FALSE(current.IsSet());
    EXPECT_EQ(current.Select(catalogue, 0), CurrentProfile::Result::Selected);
    EXPECT_TRUE(current.IsSet());
    EXPECT_EQ(TextOf(current.Settings().formatExt), L".asf");
    // hasVideo 1 shows the record was copied from the catalogue and is not the zeroed start.
    EXPECT_EQ(current.Encoding().hasVideo, 1);
}

}  // namespace
