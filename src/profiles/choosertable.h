// The profile chooser's fixed contents: 17 categories and 107 entries. Each entry sends a
// command id (32801-32927) that maps to a profile id, the position of a Profile element in
// Format.xml. The two iPhone MPEG-4 entries map to profiles 46 (3GS) and 47 (3G).
//
// Entry text: a title and a description joined by the two characters "/n" (a slash and the
// letter n). Bitmap paths are relative to the data directory.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct ProfileCategory {
    int32_t id;  // 1-17
    const wchar_t* name;
    const wchar_t* titleBitmap;
};

struct ChooserEntry {
    int32_t categoryId;
    int32_t commandId;
    int32_t profileId;
    const wchar_t* icon;
    const wchar_t* text;
};

// In the order the chooser adds them.
std::span<const ProfileCategory> ChooserCategories();
std::span<const ChooserEntry> ChooserEntries();

// The profile id of a chooser command; 0 for a command that no entry sends.
int32_t ProfileIdForCommand(int32_t commandId);

// "ASF-Advanced Streaming Format(*.asf)" from "ASF-Advanced Streaming Format(*.asf)/nMicrosoft…"
std::wstring_view ChooserEntryTitle(const ChooserEntry& entry);
std::wstring_view ChooserEntryDescription(const ChooserEntry& entry);
// What the closed chooser box shows: the text up to and including the first ")".
std::wstring_view ChooserEntryBoxText(const ChooserEntry& entry);
