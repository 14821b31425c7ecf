#include "convert/conversionjob.h"

// Placeholder bodies; the graph assembly follows.
ConversionJob::ConversionJob() = default;
ConversionJob::~ConversionJob() = default;
bool ConversionJob::OpenOutput(const std::string&, const EncodingParams& p, int) {
    params_ = p;
    return false;
}
bool ConversionJob::CloseOutput() {
    return true;
}
const std::string& ConversionJob::OutputError() const {
    return outputError_;
}
bool ConversionJob::OutputOpen() const {
    return false;
}
bool ConversionJob::Build(int32_t, const TitleEntry&, IEventNotifyTarget*) {
    return false;
}
bool ConversionJob::AddPreview(IBaseFilter*) {
    return false;
}
void ConversionJob::ShowPreview(bool) {}
void ConversionJob::SelectStreams(int32_t, int32_t) {}
void ConversionJob::Run() {}
void ConversionJob::Pause() {}
void ConversionJob::Stop() {}
bool ConversionJob::IsRunning() const {
    return false;
}
bool ConversionJob::IsPaused() const {
    return false;
}
bool ConversionJob::IsStopped() const {
    return true;
}
double ConversionJob::Position() const {
    return 0;
}
bool ConversionJob::Duration(double*) const {
    return false;
}
void ConversionJob::Teardown() {}
