// Choice lists: the comma-separated lists of values a profile offers in the Settings dialog.
//
// An item is either a plain value, shown and stored as it is, or a value and a label joined by
// "$": the label (after the first "$") is shown, the value (before it) is stored.
//   "25000$25 fps,29970$29.97 fps"   values 25000 and 29970, labels "25 fps" and "29.97 fps"
//   "320*240,640*480"                 each item is its own value and label
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "profiles/profilesettings.h"

struct ChoiceItem {
    std::wstring_view value;
    std::wstring_view label;
};

// Splits one item at its first "$"; an item without one is both value and label.
ChoiceItem SplitChoiceItem(std::wstring_view item);

// The items of a list in order, as a list box shows them: empty items between two commas are
// kept, the piece after the last comma only when it is not empty. An empty list has no items.
std::vector<std::wstring_view> SplitChoiceList(std::wstring_view list);

// The label of the first item whose value is exactly `value`, empty when there is none.
std::wstring LabelForValue(std::wstring_view list, std::wstring_view value);
// The value of the first item whose label is exactly `label`, empty when there is none.
std::wstring ValueForLabel(std::wstring_view list, std::wstring_view label);

// Whether some item of the list has exactly `value` as its value.
bool HasValue(std::wstring_view list, std::wstring_view value);

// "Same as source": the frame-rate item that stands for the title's own rate and the resolution
// item that stands for its stored size. In EncodingParams they are a frame rate of 0 and a size
// of 0 x 0 (KeepsSourceRate, KeepsSourceSize), which a conversion replaces by the title's before
// it opens a file. A profile lists them only where its encoders and its device take every rate
// and size a DVD title can have.
inline constexpr std::wstring_view kSourceRateValue = L"0";
inline constexpr std::wstring_view kSourceSizeValue = L"0*0";
inline constexpr std::wstring_view kSourceLabel = L"Same as source";
bool OffersSourceRate(const ProfileSettings& profile);
bool OffersSourceSize(const ProfileSettings& profile);
