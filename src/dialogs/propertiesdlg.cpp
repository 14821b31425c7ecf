/*
 * Builds the Properties box from a preview record: FormatProperties turns the record into one text
 * per value field, and the constructor lays a label and a value field for each row of kRows,
 * converting the rows' dialog-unit positions to pixels. Each field is kept in fields_ at its id's
 * offset from kResolution, the same offset FieldControl and FieldText use to find it again. The
 * aspect-ratio row is built but hidden, and its value is always empty. OK accepts the box and
 * close rejects it.
 */
#include "dialogs/propertiesdlg.h"

#include <algorithm>
#include <iterator>

#include "controls/dialogunits.h"
#include "controls/mybutton.h"
#include "controls/mystatic.h"

namespace zv::dialogs {
namespace {

using zv::gui::DluToPixels;
using zv::preview::PreviewProperties;

// The window's size when propertiesbk.png is missing (the skin's size).
constexpr QSize kTemplateSize(585, 436);
// Field ids run from 1111 to 1117, so id minus this gives the fields_ index: kFrameRate 1113 gives
// 2, kChannels 1117 gives 6.
constexpr int kFirstField = CProperties::kResolution;

const QColor kLabelColour(0xc9, 0xd3, 0xdf);
const QColor kValueColour(0xe8, 0xed, 0xf3);

struct Row {
    int id;
    const char* label;
    QPoint labelAt;  // dialog units
    int fieldY;      // dialog units
};

// Labels and value fields of the template; the values stand at x = 180, 72 x 8 units.
constexpr Row kRows[] = {
    {CProperties::kResolution, "Resolution", {79, 57}, 55},
    {CProperties::kVideoBitRate, "Video Bitrate", {71, 72}, 70},
    {CProperties::kFrameRate, "Frame Rate", {75, 87}, 85},
    {CProperties::kAspectRatio, "Aspect Ratio", {71, 102}, 100},
    {CProperties::kAudioBitRate, "Audio Bitrate", {71, 156}, 156},
    {CProperties::kSampleRate, "Audio Sample Rate", {52, 174}, 174},
    {CProperties::kChannels, "Channels", {83, 192}, 192},
};
constexpr int kFieldX = 180;
constexpr QSize kFieldSize(72, 8);

// Only 1, 2 and 6 channels have a name; any other count, such as 4, leaves the Channels field
// empty.
QString ChannelLayout(uint32_t channels) {
    switch (channels) {
        case 1:
            return QStringLiteral("Channel Mono");
        case 2:
            return QStringLiteral("Channels Stereo");
        case 6:
            return QStringLiteral("5.1");
        default:
            return {};
    }
}

// Places a label at a dialog-unit position converted to pixels and sizes it to its own text.
CMyStatic* Label(QWidget* parent, const QString& text, QPoint dluAt, const QColor& colour,
                 bool bold = false) {
    auto* label = new CMyStatic(text, parent);
    QFont font = label->font();
    font.setPixelSize(12);
    font.setBold(bold);
    label->setFont(font);
    label->SetColour(colour);
    label->move(DluToPixels(dluAt));
    label->resize(label->sizeHint());
    return label;
}

}  // namespace

PropertiesTexts FormatProperties(const PreviewProperties& facts) {
    PropertiesTexts t;
    if (facts.hasVideo) {
        t.resolution = QStringLiteral("%1x%2").arg(facts.width).arg(facts.height);
        // The bit rate is divided by 1000 for kbps: 1500000 shows as "1500.00 kbps". The frame
        // rate below divides 10000000 by the frame duration, so a duration of 333667 gives "29.970
        // fps".
        t.videoBitRate = QString::asprintf("%.2f kbps", facts.videoBitRate / 1000.0);
        // A stream that states no frame duration has no rate to show.
        if (facts.frameDuration > 0)
            t.frameRate = QString::asprintf("%.3f fps", 10000000.0 / facts.frameDuration);
    }
    if (facts.hasAudio) {
        t.audioBitRate = QString::asprintf("%.3f kbps", facts.audioBitRate / 1000.0);
        t.sampleRate = QStringLiteral("%1 Hz").arg(facts.sampleRate);
        t.channels = ChannelLayout(facts.channels);
    }
    return t;
}

CProperties::CProperties(QWidget* parent, const PreviewProperties& facts)
    : SkinnedDialog(parent, "propertiesbk.png", kTemplateSize) {
    setWindowTitle(QStringLiteral("Properties"));
    auto* title = new CMyStatic(QStringLiteral("Properties"), this);
    title->SetColour(kValueColour);
    QFont titleFont = title->font();
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->move(15, 6);
    title->resize(200, 18);

    Label(this, QStringLiteral("Video Information"), {52, 36}, kValueColour, true);
    Label(this, QStringLiteral("Audio Infomation"), {52, 134}, kValueColour, true);

    const PropertiesTexts texts = FormatProperties(facts);
    // Indexed like fields_, by id minus kFirstField; slot 3 is the aspect ratio, which is never
    // filled.
    const QString values[] = {texts.resolution,   texts.videoBitRate, texts.frameRate, QString(),
                              texts.audioBitRate, texts.sampleRate,   texts.channels};
    for (const Row& row : kRows) {
        const int k = row.id - kFirstField;
        CMyStatic* label = Label(this, QString::fromLatin1(row.label), row.labelAt, kLabelColour);
        auto* field = new CMyStatic(values[k], this);
        QFont font = field->font();
        font.setPixelSize(12);
        field->setFont(font);
        field->SetColour(kValueColour);
        // The template's 72 x 8 units, but never narrower than the text.
        const QRect rect = DluToPixels(QRect(QPoint(kFieldX, row.fieldY), kFieldSize));
        // Width and height each take the larger of the template's size and the text's size hint,
        // so a long value widens its field instead of being cut off.
        field->setGeometry(rect.x(), rect.y(), std::max(rect.width(), field->sizeHint().width()),
                           std::max(rect.height(), field->sizeHint().height()));
        fields_[k] = field;
        // The aspect-ratio label and field exist so that FieldControl(kAspectRatio) returns a
        // control, but neither is shown.
        if (row.id == kAspectRatio) {
            label->hide();
            field->hide();
        }
    }

    ok_ = new CMyButton(this);
    ok_->setText(QStringLiteral("OK"));
    ok_->SetSkin("ok2.png", 488, 396);
    connect(ok_, &CMyButton::clicked, this, &QDialog::accept);
    close_ = new CMyButton(this);
    close_->setText(QStringLiteral("Close"));
    close_->SetSkin("close.png", 550, 8);
    connect(close_, &CMyButton::clicked, this, &QDialog::reject);
    // Centred only after every control is placed.
    CentreWindow();
}

CMyStatic* CProperties::FieldControl(int id) const {
    const int k = id - kFirstField;
    // Ids outside 1111..1117 give null: 1110 gives index -1 and 1118 gives 7.
    return k >= 0 && k < int(std::size(fields_)) ? fields_[k] : nullptr;
}

QString CProperties::FieldText(int id) const {
    const CMyStatic* field = FieldControl(id);
    return field ? field->text() : QString();
}

}  // namespace zv::dialogs
