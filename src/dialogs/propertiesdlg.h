// The Properties box: what the preview found in the loaded title — the first video stream's
// picture size, bit rate and frame rate, and the first audio stream's bit rate, sample rate and
// channel layout — with OK and close. It only formats the record the window hands it
// (zv::preview::GetPreviewProperties fills one from the preview player).
#pragma once

#include <QString>

#include "controls/skinneddialog.h"
#include "preview/previewproperties.h"

class CMyButton;
class CMyStatic;

namespace zv::dialogs {

// The texts of the value fields; a field of a stream kind the title lacks stays empty, and so
// does one whose number cannot be shown (a frame duration of 0, an unnamed channel count).
struct PropertiesTexts {
    QString resolution;    // "720x480"
    QString videoBitRate;  // "%.2f kbps"
    QString frameRate;     // "%.3f fps"
    QString audioBitRate;  // "%.3f kbps"
    QString sampleRate;    // "48000 Hz"
    QString channels;      // "Channel Mono", "Channels Stereo", "5.1"
};

PropertiesTexts FormatProperties(const zv::preview::PreviewProperties& facts);

class CProperties : public zv::gui::SkinnedDialog {
    Q_OBJECT
  public:
    // Value field ids.
    enum Field {
        kResolution = 1111,
        kVideoBitRate = 1112,
        kFrameRate = 1113,
        kAspectRatio = 1114,  // hidden, always empty
        kAudioBitRate = 1115,
        kSampleRate = 1116,
        kChannels = 1117,
    };

    CProperties(QWidget* parent, const zv::preview::PreviewProperties& facts);

    // The value field `id` (1111..1117), null for any other id.
    CMyStatic* FieldControl(int id) const;
    // Its text; empty for an unknown id.
    QString FieldText(int id) const;

    CMyButton* OkButton() const { return ok_; }
    CMyButton* CloseButton() const { return close_; }

  private:
    CMyStatic* fields_[7] = {};
    CMyButton* ok_ = nullptr;
    CMyButton* close_ = nullptr;
};

}  // namespace zv::dialogs
