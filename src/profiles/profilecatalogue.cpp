/*
 * Keeps profiles in a vector guarded by a recursive mutex and lets CurrentProfile copy one out by
 * id. Each catalogue method takes the lock, and since it is recursive an Enumerate visitor may
 * call Find on the same thread.
 */
#include "profiles/profilecatalogue.h"

#include <new>

#include "media/log.h"

bool ProfileCatalogue::Add(const ProfileSettings& profile) {
    std::lock_guard guard(lock_);
    try {
        profiles_.push_back(profile);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool ProfileCatalogue::Find(int32_t id, ProfileSettings& destination) const {
    std::lock_guard guard(lock_);
    for (const ProfileSettings& p : profiles_) {
        if (p.profileId == id) {
            destination = p;
            return true;
        }
    }
    return false;
}

void ProfileCatalogue::Enumerate(const std::function<void(const ProfileSettings&)>& visit) const {
    std::lock_guard guard(lock_);
    for (const ProfileSettings& p : profiles_)
        visit(p);
}

std::vector<ProfileSettings> ProfileCatalogue::Profiles() const {
    std::lock_guard guard(lock_);
    return profiles_;
}

std::size_t ProfileCatalogue::Count() const {
    std::lock_guard guard(lock_);
    return profiles_.size();
}

void ProfileCatalogue::Clear() {
    std::lock_guard guard(lock_);
    profiles_.clear();
}

CurrentProfile::Result CurrentProfile::Select(const ProfileCatalogue& catalogue, int32_t id) {
    if (set_ && settings_.profileId == id) return Result::Unchanged;
    // Find writes settings_ only when it succeeds, so a failed lookup leaves both the current
    // record and set_ as they were.
    if (!catalogue.Find(id, settings_)) {
        alert(ToUtf8(kProfileLookupMessage));
        return Result::NotFound;
    }
    set_ = true;
    return Result::Selected;
}
