/*
 * Turns the Profile elements of Format.xml into ProfileSettings records and reads the two
 * application values of Set.xml, both through an XmlReader cursor. ParseProfileElement walks a
 * fixed table of field rules in order; each rule names a child element, the stream its absence
 * switches off and a typed store function that writes the value into the record. LoadFormatXml
 * steps into each Profile element in turn, lets ParseProfileElement fill one reused record and
 * appends a copy of it to the catalogue, numbering profiles by position. Because ReadChildValue
 * steps back out after each child, every search resumes after the child found last.
 */
#include "profiles/formatxml.h"

#include <array>
#include <string_view>

#include "xml/xmlreader.h"

namespace {

enum class Group { None, Video, Audio };

// One row of kFields: the child element to read, the stream its absence disables, and the typed
// writer for its "value" attribute.
struct FieldRule {
    const char* element;
    Group group;    // which stream a missing element disables
    bool emptyToo;  // an empty value disables it as well (the codec names)
    void (*store)(ProfileSettings& p, std::wstring_view value);
};

template <auto Member>
void StoreText(ProfileSettings& p, std::wstring_view value) {
    CopyText(p.*Member, value);
}

// Parses only the leading integer, so a value of "29.97" stores 29 and a value without digits
// stores 0.
template <auto Member>
void StoreInt(ProfileSettings& p, std::wstring_view value) {
    p.encoding.*Member = LeadingInt(value);
}

// Converts to UTF-8 before copying into the 16-byte char field, where CopyText may cut a long
// codec name before a whole character.
template <auto Member>
void StoreNarrow(ProfileSettings& p, std::wstring_view value) {
    CopyText(p.encoding.*Member, ToUtf8(value));
}

// The children of a Profile element, in the order they are looked for.
const std::array<FieldRule, 19> kFields = {{
    {"ProfileName", Group::None, false, StoreText<&ProfileSettings::profileName>},
    {"FormatExt", Group::None, false, StoreText<&ProfileSettings::formatExt>},
    {"VideoCodecName", Group::Video, true, StoreNarrow<&EncodingParams::videoCodecName>},
    {"Width", Group::Video, false, StoreInt<&EncodingParams::width>},
    {"Height", Group::Video, false, StoreInt<&EncodingParams::height>},
    {"FrameRate", Group::Video, false, StoreInt<&EncodingParams::frameRate>},
    {"VideoBitRate", Group::Video, false, StoreInt<&EncodingParams::videoBitRate>},
    {"AudioCodecName", Group::Audio, true, StoreNarrow<&EncodingParams::audioCodecName>},
    {"SampleRate", Group::Audio, false, StoreInt<&EncodingParams::sampleRate>},
    {"AudioBitRate", Group::Audio, false, StoreInt<&EncodingParams::audioBitRate>},
    {"Channel", Group::Audio, false, StoreInt<&EncodingParams::channels>},
    {"Resolutions", Group::Video, false, StoreText<&ProfileSettings::resolutionList>},
    {"FrameRates", Group::Video, false, StoreText<&ProfileSettings::frameRateList>},
    {"VideoCodecs", Group::Video, false, StoreText<&ProfileSettings::videoCodecList>},
    {"VideoBitRates", Group::Video, false, StoreText<&ProfileSettings::videoBitRateList>},
    {"SampleRates", Group::Audio, false, StoreText<&ProfileSettings::sampleRateList>},
    {"Channels", Group::Audio, false, StoreText<&ProfileSettings::channelList>},
    {"AudioCodecs", Group::Audio, false, StoreText<&ProfileSettings::audioCodecList>},
    {"AudioBitRates", Group::Audio, false, StoreText<&ProfileSettings::audioBitRateList>},
}};

// Group::None rows change nothing, so a missing ProfileName or FormatExt disables no stream.
void Disable(ProfileSettings& p, Group group) {
    if (group == Group::Video) p.encoding.hasVideo = 0;
    if (group == Group::Audio) p.encoding.hasAudio = 0;
}

// The "value" attribute of the next child named `element`, stepping in and out again so that
// the following search continues after it. False when there is no such child.
bool ReadChildValue(XmlReader& reader, const char* element, std::wstring& value) {
    if (!reader.FindChild(element)) return false;
    reader.IntoChild();
    value = reader.Attribute("value");
    reader.OutOfChild();
    return true;
}

}  // namespace

void ParseProfileElement(XmlReader& reader, int32_t id, ProfileSettings& profile) {
    // The caller reuses one record for every Profile element, so without this reset a field
    // missing here would keep the previous profile's value.
    profile = ProfileSettings{};
    profile.profileId = id;
    // Both streams start enabled; a missing element of a group turns that group off, and nothing
    // in the loop turns it on again.
    profile.encoding.hasVideo = 1;
    profile.encoding.hasAudio = 1;
    std::wstring value;
    for (const FieldRule& rule : kFields) {
        if (!ReadChildValue(reader, rule.element, value)) {
            Disable(profile, rule.group);
            continue;
        }
        rule.store(profile, value);
        // The value is stored before this check, so an empty codec name leaves an empty field and
        // also disables its stream.
        if (rule.emptyToo && value.empty()) Disable(profile, rule.group);
    }
}

bool LoadFormatXml(const std::filesystem::path& file, ProfileCatalogue& catalogue) {
    XmlReader reader;
    if (!reader.Load(file)) return false;
    bool stored = true;
    int32_t id = 0;
    ProfileSettings profile;
    // Stops after kMaxProfiles elements or when no further Profile sibling is found; a failed Add
    // does not stop the loop, it only makes the result false.
    while (static_cast<std::size_t>(id) < kMaxProfiles && reader.FindChild("Profile")) {
        reader.IntoChild();
        ParseProfileElement(reader, id, profile);
        reader.OutOfChild();
        if (!catalogue.Add(profile)) stored = false;
        ++id;
    }
    return stored;
}

bool LoadSetXml(const std::filesystem::path& file, AppInfo& info) {
    XmlReader reader;
    if (!reader.Load(file)) return false;
    // A Set.xml without a Profile element still counts as loaded, and info keeps its values.
    if (!reader.FindChild("Profile")) return true;
    reader.IntoChild();
    std::wstring value;
    // Title is searched first, so once Title is found a Url placed before it is not seen; when
    // Title is missing the cursor stays put and Url is searched from the first child.
    if (ReadChildValue(reader, "Title", value)) info.title = value;
    if (ReadChildValue(reader, "Url", value)) info.homePage = value;
    return true;
}
