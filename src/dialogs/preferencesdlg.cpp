/*
 * Builds and runs the preferences dialog: two tabs of controls laid over skin panel pictures,
 * filled from a Preferences value and read back into one on OK. The constructor builds every
 * control, shows the current values, then opens the General tab. Each control is registered in its
 * tab's widget list, and ShowTab hides one list and shows the other. ShownValues starts from the
 * current preferences and overwrites only the fields that have a control, so any other field
 * passes through unchanged. OK writes to the settings store only when something changed, and keeps
 * the new values as the result even when storing fails.
 */
#include "dialogs/preferencesdlg.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>

#include "controls/desktopservices.h"
#include "controls/mybutton.h"
#include "controls/mycheckbox.h"
#include "controls/mystatic.h"
#include "controls/skin.h"
#include "controls/skinstyle.h"
#include "media/log.h"

namespace zv::dialogs {
namespace {

using zv::gui::Preferences;

// The skin's size (ProferencesDlg.png); the window keeps it when the image is missing.
constexpr QSize kTemplateSize(580, 445);
// Top-left corner of each tab panel, in dialog pixels; a panel without its image takes 540 x 305
// from here.
constexpr QPoint kPanelAt(20, 88);

// Shown by OnOk when the store refuses the change; result_ still takes the new values.
const char* const kNotSaved =
    "The preferences could not be saved; they apply until the program closes.";

// A tab's panel picture, drawn under the tab's controls. Mouse presses pass through to the
// dialog, so the panel drags the window like the rest of the background.
class TabPanel : public QWidget {
  public:
    TabPanel(QWidget* parent, std::string_view imageName)
        : QWidget(parent), image_(zv::gui::LoadSkinImage(imageName)) {
        // Presses fall through to the dialog underneath, which handles the window drag.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The panel takes its picture's size, so the image is drawn exactly once without scaling.
        setGeometry(QRect(kPanelAt, image_.isNull() ? QSize(540, 305) : image_.size()));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // A missing image draws nothing and leaves the dialog's own background visible.
        if (image_.isNull()) return;
        QPainter painter(this);
        painter.drawImage(QPoint(0, 0), image_);
    }

  private:
    QImage image_;
};

// The entry a stored text selects: the entry equal to it, else the first that begins with it
// (ignoring case), else the first entry, so that a damaged value never leaves a list empty
// and OK never writes an empty text.
int EntryFor(const QComboBox& list, const QString& stored) {
    // An exact, case-sensitive match comes first. Example: stored "jpeg" against BMP, JPEG, GIF
    // has no exact match, but "JPEG" starts with it ignoring case, so index 1 is chosen.
    for (int i = 0; i < list.count(); ++i)
        if (list.itemText(i) == stored) return i;
    // An empty stored text skips the prefix search and goes straight to the first entry.
    if (!stored.isEmpty())
        for (int i = 0; i < list.count(); ++i)
            if (list.itemText(i).startsWith(stored, Qt::CaseInsensitive)) return i;
    // -1 happens only for an empty list.
    return list.count() > 0 ? 0 : -1;
}

// Selects the entry of a language code; a code the list lacks gets an entry of its own, so that
// OK never loses a stored preference.
void SelectTrackLanguage(QComboBox* box, const QString& code) {
    // The search matches the entry's data (the language code), not the name it shows.
    int index = box->findData(code);
    if (index < 0) {
        // The added entry shows the bare code as its name.
        box->addItem(code, code);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

// The code a list shows, or `fallback` before it has entries.
QString ShownTrackLanguage(const QComboBox* box, const QString& fallback) {
    // Before SetLanguages first fills a list it has no current data, so the caller's stored code
    // is used instead.
    return box->count() > 0 ? box->currentData().toString() : fallback;
}

// Example: 70 gives "70%". ShownValues reads the leading digits back.
QString UsageText(int percent) {
    return QStringLiteral("%1%").arg(percent);
}

}  // namespace

CPreferencesDlg::CPreferencesDlg(QWidget* parent, zv::gui::SettingsStore& store,
                                 const Preferences& current)
    : SkinnedDialog(parent, "ProferencesDlg.png", kTemplateSize),
      store_(store),
      current_(current),
      result_(current) {
    setWindowTitle(QStringLiteral("Preferences"));
    setStyleSheet(zv::gui::FormStyleSheet());
    // The folder chooser is replaceable; OnBrowse does nothing when it is empty. By default it
    // opens a directory picker starting at the edit's current text.
    chooseFolder = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Browser"), start);
    };
    // The controls must exist before ShowValues writes into them. ShowTab comes last so that only
    // one tab's widgets are visible.
    BuildControls();
    ShowValues(current_);
    ShowTab(kGeneral);
    CentreWindow();
}

void CPreferencesDlg::BuildControls() {
    // Panels first, so that every control lies above them.
    tabWidgets_[kGeneral].push_back(new TabPanel(this, "generalbk.png"));
    tabWidgets_[kOptions].push_back(new TabPanel(this, "optionsbk.png"));

    auto* title = new CMyStatic(this);
    title->setGeometry(14, 11, 200, 18);
    title->setText(QStringLiteral("Preferences"));
    title->SetColour(QColor(0xe8, 0xed, 0xf3));
    QFont titleFont = title->font();
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    title->setFont(titleFont);

    // Group headings are bold and lighter in colour. Every label goes into its tab's list so that
    // ShowTab hides and shows it with the tab.
    auto label = [this](Tab tab, const QString& text, QRect rect, bool group) {
        auto* l = new QLabel(text, this);
        l->setGeometry(rect);
        l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QFont font = l->font();
        font.setPixelSize(12);
        font.setBold(group);
        l->setFont(font);
        if (group) l->setStyleSheet(QStringLiteral("color: #e8edf3;"));
        tabWidgets_[tab].push_back(l);
        return l;
    };
    auto list = [this](Tab tab, QRect rect, const QStringList& entries) {
        auto* box = new QComboBox(this);
        box->setGeometry(rect);
        box->addItems(entries);
        tabWidgets_[tab].push_back(box);
        return box;
    };
    // Buttons made here belong to a tab; the tab, OK, Cancel and Close buttons are created
    // separately and stay visible on both tabs.
    auto button = [this](Tab tab, const char* text, std::string_view image, int x, int y) {
        auto* b = new CMyButton(this);
        b->setText(QString::fromLatin1(text));
        b->SetSkin(image, x, y);
        tabWidgets_[tab].push_back(b);
        return b;
    };

    // General: folders, then what happens after a conversion, then processor use.
    label(kGeneral, QStringLiteral("OutPut"), QRect(36, 92, 200, 18), true);
    const char* const folderNames[2] = {"Output Folder", "SnapShot Folder"};
    const int folderY[2] = {114, 142};
    const int buttonY[2] = {114, 140};
    for (int f = 0; f < 2; ++f) {
        label(kGeneral, QString::fromLatin1(folderNames[f]), QRect(60, folderY[f], 100, 22), false);
        auto* edit = new QLineEdit(this);
        edit->setGeometry(162, folderY[f], 200, 22);
        edit->setAccessibleName(QString::fromLatin1(folderNames[f]));
        tabWidgets_[kGeneral].push_back(edit);
        folderEdits_[f] = edit;
        browse_[f] = button(kGeneral, "Browse", "browse2.png", 370, buttonY[f]);
        open_[f] = button(kGeneral, "Open", "open2.png", 452, buttonY[f]);
        // f is captured by value, so each button passes its own row: 0 for output, 1 for
        // snapshots.
        connect(browse_[f], &CMyButton::clicked, this, [this, f] { OnBrowse(f); });
        connect(open_[f], &CMyButton::clicked, this, [this, f] { OnOpen(f); });
    }
    label(kGeneral, QStringLiteral("Image Type"), QRect(60, 170, 100, 22), false);
    imageType_ = list(kGeneral, QRect(162, 170, 140, 22),
                      {QStringLiteral("BMP"), QStringLiteral("JPEG"), QStringLiteral("GIF")});
    label(kGeneral, QStringLiteral("Converting Done"), QRect(36, 218, 200, 18), true);
    label(kGeneral, QStringLiteral("Action"), QRect(60, 245, 100, 22), false);
    action_ = list(kGeneral, QRect(162, 245, 140, 22),
                   {QStringLiteral("No Action"), QStringLiteral("Shut Down")});
    label(kGeneral, QStringLiteral("CPU Usage"), QRect(36, 298, 200, 18), true);
    label(kGeneral, QStringLiteral("Max Usage"), QRect(60, 324, 100, 22), false);
    QStringList usages;
    // Six entries, from 50% to 100% in steps of ten.
    for (int percent = 50; percent <= 100; percent += 10)
        usages << UsageText(percent);
    usage_ = list(kGeneral, QRect(162, 324, 140, 22), usages);

    // Options: one language and one skin, shown but not stored (the labels take 116 px: "Change
    // Language" does not fit in 100), then the preferred track languages.
    label(kOptions, QStringLiteral("Language"), QRect(36, 100, 200, 18), true);
    label(kOptions, QStringLiteral("Change Language"), QRect(60, 124, 116, 22), false);
    language_ = list(kOptions, QRect(180, 124, 140, 22), {QStringLiteral("English")});
    label(kOptions, QStringLiteral("Skin"), QRect(36, 172, 200, 18), true);
    label(kOptions, QStringLiteral("Change Skin"), QRect(60, 196, 116, 22), false);
    skin_ = list(kOptions, QRect(180, 196, 140, 22), {QStringLiteral("Default")});
    // ShownValues never reads these two lists, so they cannot change the stored preferences.
    language_->setCurrentIndex(0);
    skin_->setCurrentIndex(0);
    label(kOptions, QStringLiteral("Preferred Languages"), QRect(36, 244, 200, 18), true);
    const char* const trackNames[2] = {"Audio Track", "Subtitle"};
    for (int k = 0; k < 2; ++k) {
        label(kOptions, QString::fromLatin1(trackNames[k]), QRect(60, 268 + 28 * k, 116, 22),
              false);
        // The lists start empty; SetLanguages fills them just below.
        trackLanguage_[k] = list(kOptions, QRect(180, 268 + 28 * k, 200, 22), {});
        trackLanguage_[k]->setAccessibleName(QString::fromLatin1(trackNames[k]));
        trackLanguage_[k]->setMaxVisibleItems(16);
    }
    // With no languages yet, each list holds "None" plus an entry for the stored code, added by
    // SelectTrackLanguage.
    SetLanguages({});
    // What a loaded disc ticks in the title list.
    label(kOptions, QStringLiteral("Title List"), QRect(36, 332, 200, 18), true);
    mainFeature_ = new CMyCheckBox(QStringLiteral("Main feature only"), this);
    mainFeature_->setGeometry(60, 354, 300, 20);
    mainFeature_->SetTextColour(QColor(0xc9, 0xd3, 0xdf));
    tabWidgets_[kOptions].push_back(mainFeature_);

    // Tab buttons and the buttons of both tabs.
    tabButtons_[kGeneral] = new CMyButton(this);
    tabButtons_[kGeneral]->setText(QStringLiteral("General"));
    tabButtons_[kGeneral]->SetSkin("general.png", 20, 50);
    tabButtons_[kOptions] = new CMyButton(this);
    tabButtons_[kOptions]->setText(QStringLiteral("Options"));
    tabButtons_[kOptions]->SetSkin("options.png", 92, 50);
    connect(tabButtons_[kGeneral], &CMyButton::clicked, this, [this] { ShowTab(kGeneral); });
    connect(tabButtons_[kOptions], &CMyButton::clicked, this, [this] { ShowTab(kOptions); });

    ok_ = new CMyButton(this);
    ok_->setText(QStringLiteral("OK"));
    ok_->SetSkin("ok2.png", 405, 405);
    connect(ok_, &CMyButton::clicked, this, [this] { OnOk(); });
    cancel_ = new CMyButton(this);
    cancel_->setText(QStringLiteral("Cancel"));
    cancel_->SetSkin("cancel.png", 488, 405);
    connect(cancel_, &CMyButton::clicked, this, &QDialog::reject);
    close_ = new CMyButton(this);
    close_->setText(QStringLiteral("Close"));
    close_->SetSkin("close.png", 545, 8);
    connect(close_, &CMyButton::clicked, this, &QDialog::reject);
}

void CPreferencesDlg::SetLanguages(const std::vector<std::pair<QString, QString>>& codeAndName) {
    // The shown codes are saved before the lists are cleared, so a refill keeps the user's choice.
    // Example: "fr" chosen and a new list without French gives an added "fr" entry, still
    // selected.
    const QString shown[2] = {ShownTrackLanguage(trackLanguage_[0], current_.audioLanguage),
                              ShownTrackLanguage(trackLanguage_[1], current_.subtitleLanguage)};
    for (int k = 0; k < 2; ++k) {
        QComboBox* box = trackLanguage_[k];
        box->clear();
        // "None" carries an empty code, so choosing it stores an empty language.
        box->addItem(QStringLiteral("None"), QString());
        for (const auto& [code, name] : codeAndName)
            box->addItem(name, code);
        SelectTrackLanguage(box, shown[k]);
    }
}

void CPreferencesDlg::ShowValues(const Preferences& values) {
    folderEdits_[0]->setText(values.outFolder);
    folderEdits_[1]->setText(values.snapFolder);
    imageType_->setCurrentIndex(EntryFor(*imageType_, values.imageType));
    action_->setCurrentIndex(EntryFor(*action_, values.action));
    // A value between entries falls to the first one. Example: 75 gives "75%", which no entry
    // equals or begins with, so "50%" is shown.
    usage_->setCurrentIndex(EntryFor(*usage_, UsageText(values.cpuUsage)));
    SelectTrackLanguage(trackLanguage_[0], values.audioLanguage);
    SelectTrackLanguage(trackLanguage_[1], values.subtitleLanguage);
    mainFeature_->setChecked(values.mainFeatureOnly);
}

Preferences CPreferencesDlg::ShownValues() const {
    // Starting from current_ keeps every field that has no control here.
    Preferences next = current_;
    next.outFolder = folderEdits_[0]->text();
    next.snapFolder = folderEdits_[1]->text();
    next.imageType = imageType_->currentText();
    next.action = action_->currentText();
    // Only the leading digits count: "80%" gives 80. Without a match cpuUsage keeps its current
    // value.
    static const QRegularExpression percent(QStringLiteral("^(\\d+)%"));
    const QRegularExpressionMatch m = percent.match(usage_->currentText());
    if (m.hasMatch()) next.cpuUsage = m.captured(1).toInt();
    // currentData is the code, not the shown name; "None" yields an empty text.
    next.audioLanguage = trackLanguage_[0]->currentData().toString();
    next.subtitleLanguage = trackLanguage_[1]->currentData().toString();
    next.mainFeatureOnly = mainFeature_->isChecked();
    return next;
}

void CPreferencesDlg::ShowTab(Tab tab) {
    // There are only two tabs, so the other one is whichever is not being shown.
    const Tab other = tab == kGeneral ? kOptions : kGeneral;
    for (QWidget* w : tabWidgets_[other])
        w->hide();
    for (QWidget* w : tabWidgets_[tab])
        w->show();
    // The pressed state marks the shown tab's button.
    tabButtons_[tab]->SetPressed(true);
    tabButtons_[other]->SetPressed(false);
    tab_ = tab;
}

void CPreferencesDlg::OnBrowse(int folder) {
    // Indexes outside 0..1 and a missing chooser do nothing.
    if (folder < 0 || folder > 1 || !chooseFolder) return;
    const QString chosen = chooseFolder(folderEdits_[folder]->text());
    // An empty answer (the picker was cancelled) leaves the edit unchanged. A chosen path is shown
    // with native separators.
    if (!chosen.isEmpty()) folderEdits_[folder]->setText(QDir::toNativeSeparators(chosen));
}

void CPreferencesDlg::OnOpen(int folder) {
    if (folder < 0 || folder > 1) return;
    const QString path = folderEdits_[folder]->text();
    // Only an existing folder is handed to the desktop; nothing else is ever run.
    if (!zv::gui::IsOpenableFolder(path)) {
        alert(QStringLiteral("The folder \"%1\" does not exist.").arg(path).toStdString());
        return;
    }
    // An existing folder that the desktop fails to open gets its own message.
    if (!zv::gui::Desktop().OpenFolder(path))
        alert(QStringLiteral("The folder \"%1\" could not be opened.").arg(path).toStdString());
}

void CPreferencesDlg::OnOk() {
    const Preferences next = ShownValues();
    // Comparing first means unchanged values never reach the store. A failed store only alerts:
    // the dialog still returns the new values and accepts.
    if (next != current_ && !store_.StoreChanged(current_, next)) alert(kNotSaved);
    result_ = next;
    accept();
}

}  // namespace zv::dialogs
