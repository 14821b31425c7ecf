/*
 * Shows the Settings dialog, which edits a copy of a profile's encoding values through eight lists
 * and edits the conversion's run choices through check boxes and a deinterlace list. The
 * constructor builds the controls, fills each list from the profile's choice lists, selects the
 * labels that match the profile's values, and greys each choice that AvailableChoices rules out
 * for the profile's format. OK reads the lists back through ReadValues into a copy, and an alert
 * refuses it on a bad size or value; it then keeps that copy in result_ and stores only the
 * choices that are enabled. Default reloads the profile and refills the lists. eventFilter adds
 * type-to-find to the lists that cannot be edited, using FindLabel.
 */
#include "dialogs/settingsdlg.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <string>

#include "controls/mybutton.h"
#include "controls/mycheckbox.h"
#include "controls/mystatic.h"
#include "controls/settingsstore.h"
#include "controls/skinstyle.h"
#include "media/log.h"
#include "profiles/choicelist.h"
#include "profiles/profilecatalogue.h"

namespace zv::dialogs {
namespace {

// The skin's size (setdlgbk.png); the window keeps it when the image is missing.
constexpr QSize kTemplateSize(585, 440);

// Alerts from ReadValues: the first when the size text is not two numbers joined by "*", the
// second when a side is odd or out of range, the last when any other list gives no usable value.
const char* const kResolutionError = "Resolution Error\r\n";
const char* const kResolutionRange =
    "Resolution Error\r\nWidth and height must be even numbers from 16 to 4096, as 1280*720.";
const char* const kParamError = "error param";

// Where each list stands, fitted to the skin's groups: video above the first rule, audio
// between the rules, help below.
struct ListPlace {
    const char* label;
    QRect labelRect;
    QRect listRect;
};
// The lists are wide enough for their longest labels ("Same as source", "MS-MPEG4 v3").
const ListPlace kPlaces[CSettingsDlg::kListCount] = {
    {"Resolution:", QRect(36, 82, 100, 22), QRect(144, 82, 132, 22)},
    {"Frame Rate:", QRect(292, 82, 92, 22), QRect(392, 82, 140, 22)},
    {"Encoder:", QRect(36, 120, 100, 22), QRect(144, 120, 132, 22)},
    {"Bitrate:", QRect(292, 120, 92, 22), QRect(392, 120, 140, 22)},
    {"Sample Rate:", QRect(36, 192, 100, 22), QRect(144, 192, 132, 22)},
    {"Channels:", QRect(292, 192, 92, 22), QRect(392, 192, 140, 22)},
    {"Encoder:", QRect(36, 228, 100, 22), QRect(144, 228, 132, 22)},
    {"Bitrate:", QRect(292, 228, 92, 22), QRect(392, 228, 140, 22)},
};

// The conversion's choices, in the skin's third group (below the second rule): deinterlacing
// and the track choices under their labels in the first column, two check boxes in the second
// column's list place.
const QRect kChoicesHeading(28, 270, 200, 18);
// Pixel rectangles; the deinterlace list and the Tracks label use the same label and list x
// positions (36 and 144) as the first column of kPlaces.
const QRect kDeinterlaceLabel(36, 294, 100, 22);
const QRect kDeinterlaceList(144, 294, 132, 22);
const QRect kTracksLabel(36, 322, 100, 22);
const QRect kAllAudioCheck(144, 323, 96, 20);
const QRect kSubtitleTracksCheck(248, 323, 100, 20);
const QRect kChapterCheck(392, 295, 160, 20);
const QRect kKeepAudioCheck(392, 323, 160, 20);
const QRect kHelpHeading(28, 356, 40, 18);
const QRect kHelpText(72, 356, 480, 18);

const QColor kCheckText(0xc9, 0xd3, 0xdf);
// Used both for greyed labels (through the style sheet) and for greyed check-box text (through the
// palette).
const QColor kGreyedText(0x6b, 0x77, 0x8a);  // as the form style greys a list

// The size is passed explicitly, so the view need not end in a null character.
QString Q(std::wstring_view text) {
    return QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Gives the profile's choice-list text behind each list; kListCount has none and gives empty text.
std::wstring_view ChoicesOf(const ProfileSettings& p, CSettingsDlg::ListId id) {
    switch (id) {
        case CSettingsDlg::kResolution:
            return TextOf(p.resolutionList);
        case CSettingsDlg::kFrameRate:
            return TextOf(p.frameRateList);
        case CSettingsDlg::kVideoCodec:
            return TextOf(p.videoCodecList);
        case CSettingsDlg::kVideoBitRate:
            return TextOf(p.videoBitRateList);
        case CSettingsDlg::kSampleRate:
            return TextOf(p.sampleRateList);
        case CSettingsDlg::kChannels:
            return TextOf(p.channelList);
        case CSettingsDlg::kAudioCodec:
            return TextOf(p.audioCodecList);
        case CSettingsDlg::kAudioBitRate:
            return TextOf(p.audioBitRateList);
        case CSettingsDlg::kListCount:
            break;
    }
    return {};
}

// Depends on the four video lists having ids no greater than kVideoBitRate; any other list counts
// as audio.
bool IsVideoList(CSettingsDlg::ListId id) {
    return id <= CSettingsDlg::kVideoBitRate;
}

// A frame-rate value is frames per second x 1000; one written with a decimal point
// ("29.97") is frames per second and is scaled. 0 when there is no number.
int32_t FrameRateOf(const std::wstring& value) {
    // A value without a point goes to LeadingInt as it stands.
    if (value.find(L'.') == std::wstring::npos) return LeadingInt(value);
    // With a point, "29.97" gives 29970 and "23.976" gives 23976 after rounding.
    static const QRegularExpression number(QStringLiteral("^\\s*(\\d*\\.?\\d+)"));
    const QRegularExpressionMatch m = number.match(Q(value));
    if (!m.hasMatch()) return 0;
    const double thousandths = std::round(m.captured(1).toDouble() * 1000.0);
    // A value at or above the int32 maximum gives 0 rather than an overflowing cast; the negated
    // test also gives 0 for NaN.
    if (!(thousandths < static_cast<double>(std::numeric_limits<int32_t>::max()))) return 0;
    return static_cast<int32_t>(thousandths);
}

// A label ends at `length` when the text stops there or goes on with something other than a
// digit, a letter or a decimal point: "128" ends a word in "128 kbps", not in "1280 kbps".
bool EndsWordAt(const QString& text, qsizetype length) {
    if (text.size() == length) return true;
    const QChar next = text.at(length);
    // For the label "128": "128 kbps" ends at a space, so it matches; "1280 kbps" goes on with "0"
    // and "12.5" would go on with ".", so neither matches.
    return !next.isLetterOrNumber() && next != QLatin1Char('.');
}

}  // namespace

// The values are given by position, so their order must follow RunChoices' members, the same
// pairing StoreRunChoices spells out by name.
zv::convert::RunChoices RunChoicesOf(const zv::gui::Preferences& prefs) {
    return {prefs.chapterMarks, prefs.deinterlace, prefs.keepAudio, prefs.allAudio,
            prefs.subtitleTracks};
}

// Does the inverse of RunChoicesOf, writing the run choices back into the stored preferences.
void StoreRunChoices(zv::gui::Preferences& prefs, const zv::convert::RunChoices& choices) {
    prefs.chapterMarks = choices.chapters;
    prefs.deinterlace = choices.deinterlace;
    prefs.keepAudio = choices.audioCopy;
    prefs.allAudio = choices.allAudio;
    prefs.subtitleTracks = choices.subtitleTracks;
}

// Tries four passes, strongest first: exact text, case-insensitive text, a prefix that ends a
// word, then any prefix. With "128 kbps" and "1280 kbps" in the list, "128" finds "128 kbps" in
// the third pass and "12" finds the first item that starts with it.
int CSettingsDlg::FindLabel(const QComboBox& list, const QString& label) {
    // An empty label selects nothing, so an empty value leaves the list blank.
    if (label.isEmpty()) return -1;
    const int count = list.count();
    for (int i = 0; i < count; ++i)
        if (list.itemText(i) == label) return i;
    for (int i = 0; i < count; ++i)
        if (list.itemText(i).compare(label, Qt::CaseInsensitive) == 0) return i;
    for (int i = 0; i < count; ++i) {
        const QString text = list.itemText(i);
        if (text.startsWith(label, Qt::CaseInsensitive) && EndsWordAt(text, label.size())) return i;
    }
    for (int i = 0; i < count; ++i)
        if (list.itemText(i).startsWith(label, Qt::CaseInsensitive)) return i;
    return -1;
}

// Order matters: the lists must exist before FillLists fills them, must be filled before
// ShowValues selects labels in them, and ShowChoices runs last so that EnableAudioLists sees
// whether Keep original audio is checked.
CSettingsDlg::CSettingsDlg(QWidget* parent, const ProfileSettings& profile,
                           const ProfileCatalogue* catalogue,
                           const zv::convert::RunChoices& choices)
    : SkinnedDialog(parent, "setdlgbk.png", kTemplateSize),
      working_(profile),
      original_(profile),
      result_(profile),
      catalogue_(catalogue),
      choices_(choices) {
    setWindowTitle(QStringLiteral("Settings"));
    // Greyed labels take kGreyedText so that they match the greyed lists of the form style.
    setStyleSheet(zv::gui::FormStyleSheet() +
                  QStringLiteral("QLabel:disabled { color: %1; }").arg(kGreyedText.name()));
    BuildControls();
    FillLists();
    ShowValues();
    ShowChoices();
    CentreWindow();
}

void CSettingsDlg::BuildControls() {
    auto* title = new CMyStatic(this);
    title->setGeometry(14, 11, 200, 18);
    title->setText(QStringLiteral("Settings"));
    title->SetColour(QColor(0xe8, 0xed, 0xf3));
    QFont titleFont = title->font();
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    title->setFont(titleFont);

    // Bold headings get a light colour of their own, while plain labels keep the form style.
    auto text = [this](const QString& content, QRect rect, bool bold, Qt::Alignment align) {
        auto* label = new QLabel(content, this);
        label->setGeometry(rect);
        label->setAlignment(align);
        QFont font = label->font();
        font.setPixelSize(12);
        font.setBold(bold);
        label->setFont(font);
        if (bold) label->setStyleSheet(QStringLiteral("color: #e8edf3;"));
        return label;
    };
    const Qt::Alignment groupAlign = Qt::AlignLeft | Qt::AlignVCenter;
    text(QStringLiteral("Video"), QRect(28, 58, 200, 18), true, groupAlign);
    text(QStringLiteral("Audio"), QRect(28, 168, 200, 18), true, groupAlign);
    text(QStringLiteral("Conversion"), kChoicesHeading, true, groupAlign);
    text(QStringLiteral("Help"), kHelpHeading, true, groupAlign);
    text(QStringLiteral("Encoder: the video codec used for the conversion."), kHelpText, false,
         groupAlign);

    for (int i = 0; i < kListCount; ++i) {
        const ListPlace& place = kPlaces[i];
        text(QString::fromLatin1(place.label), place.labelRect, false,
             Qt::AlignRight | Qt::AlignVCenter);
        auto* list = new QComboBox(this);
        list->setGeometry(place.listRect);
        list->setAccessibleName(QString::fromLatin1(place.label));
        // Only the resolution list can be edited; ReadValues reads its text rather than a
        // selection.
        if (i == kResolution) {
            // Typed sizes stay as typed: no completion that would turn "128" into "1280*720",
            // and Enter does not add the text to the list.
            list->setEditable(true);
            list->setInsertPolicy(QComboBox::NoInsert);
            list->setCompleter(nullptr);
            // Limits the text that ReadValues must parse.
            list->lineEdit()->setMaxLength(32);
        } else {
            // The other lists get type-to-find through eventFilter.
            list->installEventFilter(this);
        }
        lists_[i] = list;
    }

    BuildChoiceControls();

    default_ = new CMyButton(this);
    default_->setText(QStringLiteral("Default"));
    default_->SetSkin("default.png", 100, 400);
    // OnOk may refuse and leave the dialog open; Cancel and close reject without touching result_.
    connect(default_, &CMyButton::clicked, this, [this] { OnDefault(); });
    ok_ = new CMyButton(this);
    ok_->setText(QStringLiteral("Ok"));
    ok_->SetSkin("ok2.png", 405, 400);
    connect(ok_, &CMyButton::clicked, this, [this] { OnOk(); });
    cancel_ = new CMyButton(this);
    cancel_->setText(QStringLiteral("Cancel"));
    cancel_->SetSkin("cancel.png", 489, 400);
    connect(cancel_, &CMyButton::clicked, this, &QDialog::reject);
    close_ = new CMyButton(this);
    close_->setText(QStringLiteral("Close"));
    close_->SetSkin("close.png", 550, 8);
    connect(close_, &CMyButton::clicked, this, &QDialog::reject);
}

void CSettingsDlg::BuildChoiceControls() {
    QFont font = this->font();
    font.setPixelSize(12);
    auto makeLabel = [this, &font](const QString& text, const QRect& rect) {
        auto* label = new QLabel(text, this);
        label->setGeometry(rect);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setFont(font);
        return label;
    };
    QLabel* label = makeLabel(QStringLiteral("Deinterlace:"), kDeinterlaceLabel);
    deinterlace_ = new QComboBox(this);
    deinterlace_->setGeometry(kDeinterlaceList);
    deinterlace_->setAccessibleName(QStringLiteral("Deinterlace"));
    // The items carry data 2, 1 and 0 in that order; ShowChoices selects by this data and OnOk
    // stores it.
    for (int i = 0; i < 3; ++i)
        deinterlace_->addItem(QString::fromLatin1(kDeinterlaceNames[i]), 2 - i);
    deinterlace_->installEventFilter(this);
    // ShowChoices finds this label through its buddy in order to grey it together with the list.
    label->setBuddy(deinterlace_);

    auto check = [this, &font](const QString& text, const QRect& rect) {
        auto* box = new CMyCheckBox(text, this);
        box->setGeometry(rect);
        box->setFont(font);
        box->SetTextColour(kCheckText);
        QPalette pal = box->palette();
        // Greyed boxes draw their text in kGreyedText, both as window text and as button text.
        pal.setColor(QPalette::Disabled, QPalette::WindowText, kGreyedText);
        pal.setColor(QPalette::Disabled, QPalette::ButtonText, kGreyedText);
        box->setPalette(pal);
        return box;
    };
    chapters_ = check(QStringLiteral("Chapter marks"), kChapterCheck);
    keepAudio_ = check(QStringLiteral("Keep original audio"), kKeepAudioCheck);
    // Ticking or clearing Keep original audio turns the audio lists off or on at once.
    connect(keepAudio_, &QCheckBox::toggled, this, [this] { EnableAudioLists(); });
    // "Tracks: [x] All audio [x] Subtitles": every sound track, the subtitles as streams.
    tracksLabel_ = makeLabel(QStringLiteral("Tracks:"), kTracksLabel);
    allAudio_ = check(QStringLiteral("All audio"), kAllAudioCheck);
    allAudio_->setAccessibleName(QStringLiteral("All audio tracks"));
    subtitleTracks_ = check(QStringLiteral("Subtitles"), kSubtitleTracksCheck);
    subtitleTracks_->setAccessibleName(QStringLiteral("Subtitle tracks"));
}

void CSettingsDlg::FillLists() {
    for (int i = 0; i < kListCount; ++i) {
        QComboBox* list = lists_[i];
        // Clearing an editable list also empties its text, so the typed resolution is kept and put
        // back, for instance when Default refills the lists.
        const QString kept = list->isEditable() ? list->currentText() : QString();
        list->clear();
        for (std::wstring_view item : SplitChoiceList(ChoicesOf(working_, ListId(i))))
            list->addItem(Q(SplitChoiceItem(item).label));
        // The lists are left without a selection; ShowValues chooses the labels.
        list->setCurrentIndex(-1);
        if (list->isEditable()) list->setEditText(kept);
    }
}

void CSettingsDlg::ShowValues() {
    const EncodingParams& e = working_.encoding;
    // Only a value of exactly 1 counts as having video or audio.
    const bool video = e.hasVideo == 1;
    const bool audio = e.hasAudio == 1;
    // Maps the stored value to its label, then to an item; a value that has no label gives index
    // -1, a blank list.
    auto select = [this](ListId id, const std::wstring& value) {
        const QString label = Q(LabelForValue(ChoicesOf(working_, id), value));
        lists_[id]->setCurrentIndex(FindLabel(*lists_[id], label));
    };
    auto number = [](int32_t n) { return std::to_wstring(n); };

    QComboBox* resolution = lists_[kResolution];
    resolution->setCurrentIndex(-1);
    QString size = QStringLiteral("%1*%2").arg(e.width).arg(e.height);
    // A profile that keeps the source size and offers it shows the source label instead of
    // numbers.
    if (KeepsSourceSize(e) && OffersSourceSize(working_)) size = Q(kSourceLabel);
    resolution->setEditText(video ? size : QString());
    // Puts the cursor at the start so that a long text shows its beginning.
    resolution->lineEdit()->setCursorPosition(0);
    if (video) {
        select(kFrameRate, number(e.frameRate));
        select(kVideoCodec, FromUtf8(TextOf(e.videoCodecName)));
        select(kVideoBitRate, number(e.videoBitRate));
    }
    if (audio) {
        select(kSampleRate, number(e.sampleRate));
        select(kChannels, number(e.channels));
        select(kAudioCodec, FromUtf8(TextOf(e.audioCodecName)));
        select(kAudioBitRate, number(e.audioBitRate));
    }
    // A profile without video (or audio) keeps those lists empty; they take no part in OK.
    for (int i = 0; i < kListCount; ++i) {
        const bool used = IsVideoList(ListId(i)) ? video : audio;
        // The resolution list is skipped because its text was already set empty above.
        if (!used && i != kResolution) lists_[i]->setCurrentIndex(-1);
        lists_[i]->setEnabled(used);
    }
    // Audio lists that were enabled here are greyed again if the sound is kept as it is.
    EnableAudioLists();
}

void CSettingsDlg::ShowChoices() {
    const zv::convert::ChoiceAvailability can = zv::convert::AvailableChoices(working_);
    // Drops the first character and turns the rest to capitals: ".mkv" gives "MKV", used in the
    // tooltips of greyed boxes.
    const QString ext = Q(TextOf(working_.formatExt)).mid(1).toUpper();
    // A greyed box shows what the run will do: no marks, the sound encoded, one sound track,
    // no subtitle stream.
    auto show = [](CMyCheckBox* box, bool can, bool chosen, const QString& tip,
                   const QString& greyedTip) {
        // A greyed box is always unticked, whatever the stored choice is.
        box->setChecked(can && chosen);
        box->setEnabled(can);
        box->setToolTip(can ? tip : greyedTip);
    };
    show(chapters_, can.chapters, choices_.chapters,
         QStringLiteral("The title's chapters as chapter marks in the file."),
         QStringLiteral("%1 files cannot hold chapter marks; MP4, M4V, MOV and MKV files can.")
             .arg(ext));
    // A stored value outside 0..2 is clamped first: 5 selects data 2, the first item.
    deinterlace_->setCurrentIndex(deinterlace_->findData(std::clamp(choices_.deinterlace, 0, 2)));
    deinterlace_->setEnabled(can.deinterlace);
    deinterlace_->setToolTip(
        can.deinterlace ? QStringLiteral("Auto: interlaced video is deinterlaced and telecined "
                                         "film brought back to 23.976 fps, as the title needs.")
                        : QStringLiteral("This profile writes sound alone."));
    // Only the deinterlace label has that list as its buddy.
    for (QLabel* label : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (label->buddy() == deinterlace_) label->setEnabled(can.deinterlace);
    show(keepAudio_, can.audioCopy, choices_.audioCopy,
         QStringLiteral("The disc's AC-3, DTS or LPCM sound kept as it is; the audio settings "
                        "above do not apply."),
         QStringLiteral("%1 files cannot keep a DVD's sound as it is; MKV, MP4, MOV, MPG and "
                        "WAV files can.")
             .arg(ext));
    show(allAudio_, can.allAudio, choices_.allAudio,
         QStringLiteral("Every audio track of the title as a stream of its own, with its "
                        "language; the Audio Track list chooses the first."),
         QStringLiteral("%1 files hold one audio stream; MKV, MP4 and MOV files hold several.")
             .arg(ext));
    show(subtitleTracks_, can.subtitleTracks, choices_.subtitleTracks,
         QStringLiteral("The disc's subtitles as streams a player can switch on, with their "
                        "languages, instead of one drawn into the picture."),
         QStringLiteral("%1 files cannot hold DVD subtitle streams; MKV and MP4 files can.")
             .arg(ext));
    // The Tracks label is greyed only when both of its boxes are greyed.
    tracksLabel_->setEnabled(can.allAudio || can.subtitleTracks);
    EnableAudioLists();
}

void CSettingsDlg::EnableAudioLists() {
    // Returns while the check boxes are not built yet.
    if (!keepAudio_) return;
    // A greyed Keep original audio box counts as not ticked, so the audio lists stay usable.
    const bool kept = keepAudio_->isEnabled() && keepAudio_->isChecked();
    const bool audio = working_.encoding.hasAudio == 1;
    for (ListId id : {kSampleRate, kChannels, kAudioCodec, kAudioBitRate})
        lists_[id]->setEnabled(audio && !kept);
}

// Writes into `profile` and returns false after the first failing value, with one alert; OnOk
// passes a copy, so working_ is untouched when the read fails.
bool CSettingsDlg::ReadValues(ProfileSettings& profile) const {
    EncodingParams& e = profile.encoding;
    // The value behind the label a list shows; empty when it shows none or when the label
    // maps to no value (the first of two equal labels gives its value).
    auto valueOf = [this, &profile](ListId id) {
        const QComboBox* list = lists_[id];
        // A list that shows no item gives an empty value, which readNumber and readName refuse.
        if (list->currentIndex() < 0) return std::wstring();
        return ValueForLabel(ChoicesOf(profile, id), list->currentText().toStdWString());
    };
    // Counts and rates must be positive; a value that is not refuses OK. A bit rate may be 0,
    // which lossless sound ("0$Lossless": PCM, FLAC) has and the encoders take as none.
    auto readNumber = [&](ListId id, int32_t& field) {
        const std::wstring value = valueOf(id);
        // "Same as source" stands for the title's rate, 0 until a conversion knows the title.
        if (id == kFrameRate && value == kSourceRateValue) {
            field = 0;
            return true;
        }
        const int32_t n = id == kFrameRate ? FrameRateOf(value) : LeadingInt(value);
        const bool bitRate = id == kVideoBitRate || id == kAudioBitRate;
        const size_t digit = value.find_first_not_of(L" \t");
        // Tells a real "0" from text that has no number: for a bit rate, "0" gives zero and is
        // taken, while "abc" also reads as 0 but is refused.
        const bool zero = n == 0 && digit != std::wstring::npos && value[digit] == L'0';
        if (value.empty() || n < 0 || (n == 0 && !(bitRate && zero))) return false;
        field = n;
        return true;
    };
    // Encoder names must fit their field whole: a cut name would name another encoder or none.
    auto readName = [&](ListId id, auto& field) {
        const std::string name = ToUtf8(valueOf(id));
        // The name plus one more byte must fit, so the longest name taken is one byte shorter than
        // the field.
        if (name.empty() || name.size() >= sizeof(field)) return false;
        CopyText(field, name);
        return true;
    };

    if (e.hasVideo == 1) {
        const QString sizeText = lists_[kResolution]->currentText();
        // The source label is matched with spaces trimmed and case ignored, but only for a profile
        // that offers the source size.
        if (OffersSourceSize(profile) &&
            sizeText.trimmed().compare(Q(kSourceLabel), Qt::CaseInsensitive) == 0) {
            // The title's stored size, 0 x 0 until a conversion knows the title.
            e.width = 0;
            e.height = 0;
        } else {
            // At most nine digits per side, so toInt cannot overflow; a larger number fails the
            // match and gives the first alert.
            static const QRegularExpression size(
                QStringLiteral("^\\s*(\\d{1,9})\\s*\\*\\s*(\\d{1,9})\\s*$"));
            const QRegularExpressionMatch m = size.match(sizeText);
            if (!m.hasMatch()) {
                alert(kResolutionError);
                return false;
            }
            const int width = m.captured(1).toInt();
            const int height = m.captured(2).toInt();
            auto fits = [](int side) {
                // With the range the alert names: 1280*720 passes, while 1279 (odd) and 8 (too
                // small) are refused.
                return side >= kMinSide && side <= kMaxSide && side % 2 == 0;
            };
            if (!fits(width) || !fits(height)) {
                alert(kResolutionRange);
                return false;
            }
            e.width = width;
            e.height = height;
        }
        // The checks stop at the first failure, so fields after it keep the copy's old values; the
        // copy is thrown away anyway.
        if (!readNumber(kFrameRate, e.frameRate) || !readName(kVideoCodec, e.videoCodecName) ||
            !readNumber(kVideoBitRate, e.videoBitRate)) {
            alert(kParamError);
            return false;
        }
    }
    if (e.hasAudio == 1) {
        if (!readNumber(kSampleRate, e.sampleRate) || !readNumber(kChannels, e.channels) ||
            !readName(kAudioCodec, e.audioCodecName) ||
            !readNumber(kAudioBitRate, e.audioBitRate)) {
            alert(kParamError);
            return false;
        }
    }
    return true;
}

bool CSettingsDlg::OnOk() {
    // A copy, so a refused OK leaves working_ as it is shown.
    ProfileSettings next = working_;
    if (!ReadValues(next)) return false;
    working_ = next;
    result_ = next;
    // A greyed choice keeps its stored value for the profiles that can take it.
    if (chapters_->isEnabled()) choices_.chapters = chapters_->isChecked();
    if (deinterlace_->isEnabled()) choices_.deinterlace = deinterlace_->currentData().toInt();
    if (keepAudio_->isEnabled()) choices_.audioCopy = keepAudio_->isChecked();
    if (allAudio_->isEnabled()) choices_.allAudio = allAudio_->isChecked();
    if (subtitleTracks_->isEnabled()) choices_.subtitleTracks = subtitleTracks_->isChecked();
    // result_ and the choices are set before accept, so the caller reads them once the dialog
    // returns.
    accept();
    return true;
}

void CSettingsDlg::OnDefault() {
    // Without a catalogue, Default goes back to the profile that the dialog was opened with.
    ProfileSettings restored = original_;
    // A failed lookup alerts and changes nothing.
    if (catalogue_ && !catalogue_->Find(working_.profileId, restored)) {
        alert(ToUtf8(kProfileLookupMessage));
        return;
    }
    working_ = restored;
    // Refills and reselects the lists only; the run-choice controls keep their current state.
    FillLists();
    ShowValues();
}

// Type-to-find for the lists that cannot be edited: plain printable keys build a search text,
// which FindLabel matches against the list's labels.
bool CSettingsDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* list = qobject_cast<QComboBox*>(watched);
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // A key held with Ctrl, Alt or Meta goes on to the list unchanged.
        const bool plain =
            !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (list && !list->isEditable() && plain && !text.isEmpty() && text.at(0).isPrint()) {
            // The search text starts again on another list, before the first key, or after the
            // platform's keyboard input interval has passed.
            if (typedIn_ != list || !typedTimer_.isValid() ||
                typedTimer_.elapsed() > QApplication::keyboardInputInterval())
                typed_.clear();
            // A space on its own opens the list, as usual; inside a label it is typed.
            if (!(typed_.isEmpty() && text.at(0).isSpace())) {
                typedIn_ = list;
                typedTimer_.restart();
                typed_ += text;
                // Typing "4" then "8" quickly searches for "48", so an item starting "48" wins
                // over the first one starting "4".
                const int index = FindLabel(*list, typed_);
                if (index >= 0) list->setCurrentIndex(index);
                // The key is used up even without a match, so the list's own search cannot move
                // the selection.
                return true;
            }
        }
    }
    return SkinnedDialog::eventFilter(watched, event);
}

}  // namespace zv::dialogs
