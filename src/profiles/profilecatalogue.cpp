#include "profiles/profilecatalogue.h"

#include <cstdio>
#include <new>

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
    if (!catalogue.Find(id, settings_)) {
        ShowProfileMessage(kProfileLookupMessage);
        return Result::NotFound;
    }
    set_ = true;
    return Result::Selected;
}

namespace {

std::mutex g_handlerLock;
ProfileMessageHandler g_handler;

}  // namespace

void SetProfileMessageHandler(ProfileMessageHandler handler) {
    std::lock_guard guard(g_handlerLock);
    g_handler = std::move(handler);
}

void ShowProfileMessage(std::wstring_view text) {
    ProfileMessageHandler handler;
    {
        std::lock_guard guard(g_handlerLock);
        handler = g_handler;
    }
    if (handler) {
        handler(text);
    } else {
        std::fprintf(stderr, "%s\n", ToUtf8(text).c_str());
    }
}
