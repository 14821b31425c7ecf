/*
 * Reads choice lists. SplitChoiceList cuts a list at its commas, SplitChoiceItem splits each item
 * at its first "$", and the lookups scan the items in order and return the first match. Items are
 * views into the caller's list, so they are valid only while that list lives; the lookups copy
 * their result into a new string.
 */
#include "profiles/choicelist.h"

ChoiceItem SplitChoiceItem(std::wstring_view item) {
    const std::size_t dollar = item.find(L'$');
    if (dollar == std::wstring_view::npos) return {item, item};
    // A second "$" stays in the label: "a$b$c" gives value "a" and label "b$c".
    return {item.substr(0, dollar), item.substr(dollar + 1)};
}

std::vector<std::wstring_view> SplitChoiceList(std::wstring_view list) {
    std::vector<std::wstring_view> items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = list.find(L',', start);
        if (comma == std::wstring_view::npos) break;
        items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    // Example: "a,,b," yields "a", "" and "b"; "," yields one empty item.
    if (start < list.size()) items.push_back(list.substr(start));
    return items;
}

std::wstring LabelForValue(std::wstring_view list, std::wstring_view value) {
    for (std::wstring_view item : SplitChoiceList(list)) {
        const ChoiceItem c = SplitChoiceItem(item);
        if (c.value == value) return std::wstring(c.label);
    }
    // An empty result also comes from a matching item whose label is empty, as in "0$".
    return {};
}

std::wstring ValueForLabel(std::wstring_view list, std::wstring_view label) {
    for (std::wstring_view item : SplitChoiceList(list)) {
        const ChoiceItem c = SplitChoiceItem(item);
        if (c.label == label) return std::wstring(c.value);
    }
    return {};
}

bool HasValue(std::wstring_view list, std::wstring_view value) {
    for (std::wstring_view item : SplitChoiceList(list))
        if (SplitChoiceItem(item).value == value) return true;
    return false;
}

bool OffersSourceRate(const ProfileSettings& p) {
    return p.encoding.hasVideo && HasValue(TextOf(p.frameRateList), kSourceRateValue);
}

bool OffersSourceSize(const ProfileSettings& p) {
    return p.encoding.hasVideo && HasValue(TextOf(p.resolutionList), kSourceSizeValue);
}
