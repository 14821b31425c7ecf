// ProfileCatalogue: every output profile of Format.xml in file order, and CurrentProfile: the
// profile the main window converts with.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "profiles/profilesettings.h"

// Shown when a profile id is not in the catalogue; spelled with a grave accent (U+0060) where an
// apostrophe would be.
inline constexpr std::wstring_view kProfileLookupMessage = L"Conn`t get format";

class ProfileCatalogue {
  public:
    // Appends a copy. False only when it cannot be stored (out of memory).
    bool Add(const ProfileSettings& profile);

    // Copies the first profile whose profileId is `id` into `destination`; false, with the
    // destination untouched, when there is none.
    bool Find(int32_t id, ProfileSettings& destination) const;

    // Visits every profile in order under the catalogue's lock. The visitor may call Find.
    void Enumerate(const std::function<void(const ProfileSettings&)>& visit) const;

    // Copies of every profile in order.
    std::vector<ProfileSettings> Profiles() const;

    std::size_t Count() const;
    bool Empty() const { return Count() == 0; }
    void Clear();

  private:
    mutable std::recursive_mutex lock_;
    std::vector<ProfileSettings> profiles_;
};

// The main window's current profile. Selecting the profile that is already current changes
// nothing, so edits made in the Settings dialog stay until another profile is picked.
class CurrentProfile {
  public:
    enum class Result { Unchanged, Selected, NotFound };

    // Makes profile `id` current. When the catalogue has no such profile the lookup message is
    // shown with alert() and the current profile stays.
    Result Select(const ProfileCatalogue& catalogue, int32_t id);

    // True once a profile has been taken from the catalogue. Before that the record is all
    // zero, and selecting id 0 must still load profile 0 rather than keep the empty record.
    bool IsSet() const { return set_; }

    ProfileSettings& Settings() { return settings_; }
    const ProfileSettings& Settings() const { return settings_; }
    const EncodingParams& Encoding() const { return settings_.encoding; }

  private:
    ProfileSettings settings_{};
    bool set_ = false;
};
