#include "convert/conversionrun.h"

#include "convert/conversionjob.h"

// Placeholder bodies; the run logic follows.
namespace zv::convert {

const char* StatusName(ItemStatus) {
    return "pending";
}
void SystemAfterActions::Shutdown() {}
void SystemAfterActions::OpenFolder(const std::string&) {}
bool FindProfile(const ProfileCatalogue&, const std::string&, ProfileSettings*, std::string*) {
    return false;
}
std::optional<int32_t> FindAudioTrack(const MyDVDTitleInfo&, const std::string&, std::string*) {
    return std::nullopt;
}
std::optional<int32_t> FindSubtitle(const MyDVDTitleInfo&, const std::string&, std::string*) {
    return std::nullopt;
}
std::string ClockText(double) {
    return "00:00:00";
}
bool CheckOutputFolder(const std::string&, std::string*) {
    return false;
}

ConversionRun::ConversionRun() = default;
ConversionRun::~ConversionRun() = default;
bool ConversionRun::Prepare(const ConversionOptions&, const ProfileCatalogue&) {
    return false;
}
bool ConversionRun::Prepare(RunSetup setup) {
    setup_ = std::move(setup);
    return false;
}
std::vector<std::string> ConversionRun::PlannedOutputs() const {
    return {};
}
double ConversionRun::TotalSeconds() const {
    return 0;
}
RunSummary ConversionRun::Execute() {
    return {};
}
void ConversionRun::Pause() {}
void ConversionRun::Continue() {}
void ConversionRun::Cancel() {}
RunProgress ConversionRun::Progress() const {
    std::lock_guard lk(lock_);
    return progress_;
}

}  // namespace zv::convert
