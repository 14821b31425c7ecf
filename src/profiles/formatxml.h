// Reading the profile catalogue (Format.xml) and the application values (Set.xml).
//
// Format.xml: a root element holding Profile elements. Each Profile element holds child
// elements, each carrying its value in the attribute "value", in this order:
//   ProfileName FormatExt VideoCodecName Width Height FrameRate VideoBitRate AudioCodecName
//   SampleRate AudioBitRate Channel Resolutions FrameRates VideoCodecs VideoBitRates SampleRates
//   Channels AudioCodecs AudioBitRates
// Each is looked for after the one found last, so a child placed before one that precedes it in
// this order is not seen. Without its video elements (VideoCodecName empty or missing, or any
// of Width, Height, FrameRate, VideoBitRate, Resolutions, FrameRates, VideoCodecs,
// VideoBitRates missing) a profile has no video; the same for audio with AudioCodecName,
// SampleRate, AudioBitRate, Channel, SampleRates, Channels, AudioCodecs, AudioBitRates.
//
// Set.xml: a root element holding one Profile element with the children Title and Url.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "profiles/profilecatalogue.h"

class XmlReader;

// More Profile elements than this are ignored: each profile costs about 6 KiB, and a damaged or
// hostile file must not exhaust memory.
inline constexpr std::size_t kMaxProfiles = 4096;

// Parses the file into `catalogue`, giving each Profile element its 0-based position as id.
// False when the file cannot be loaded (missing, unreadable, not XML), with the catalogue
// untouched, or when a profile could not be stored.
bool LoadFormatXml(const std::filesystem::path& file, ProfileCatalogue& catalogue);

// Parses the Profile element the reader has just stepped into. `profile` is zeroed first and
// gets `id` as its profileId.
void ParseProfileElement(XmlReader& reader, int32_t id, ProfileSettings& profile);

struct AppInfo {
    std::wstring title;     // application title: window caption, settings group name
    std::wstring homePage;  // home page address
};

// Sets the values Set.xml holds; anything missing, or an unloadable file, leaves them as they
// are. Returns whether the file could be loaded.
bool LoadSetXml(const std::filesystem::path& file, AppInfo& info);
