/*
 * The main window. It builds the skinned buttons, menus, profile chooser, stream boxes, output
 * field, title tree and preview, and routes every button, menu entry and chooser pick through
 * OnCommand. A TitleCatalogue holds the disc's state. Handlers change that state, then mirror it
 * into the tree (RebuildTree) and the two combo boxes (RefreshTrackLists); SyncTicksFromTree
 * copies ticks back the other way. A PreviewPlayer plays one title into the video widget while a
 * 100 ms timer moves the slider; loading, editing, converting and closing stop it first. Start
 * turns the catalogue, the current profile and the preferences into a RunSetup for the conversion
 * dialog, and hooks_ can replace the dialogs.
 */
#include "app/zovidadodlg.h"

#include <QCloseEvent>
#include <QColor>
#include <QComboBox>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>

#include "app/drives.h"
#include "controls/beautycombobox.h"
#include "controls/columntreectrl.h"
#include "controls/desktopservices.h"
#include "controls/dialogunits.h"
#include "controls/mybutton.h"
#include "controls/mycheckbox.h"
#include "controls/mysliderctrl.h"
#include "controls/mystatic.h"
#include "controls/skin.h"
#include "controls/skinstyle.h"
#include "dialogs/aboutdlg.h"
#include "dialogs/converdlg.h"
#include "dialogs/cropdlg.h"
#include "dialogs/preferencesdlg.h"
#include "dialogs/propertiesdlg.h"
#include "dialogs/settingsdlg.h"
#include "dvd/mydvd.h"
#include "media/log.h"
#include "preview/previewplayer.h"
#include "preview/previewproperties.h"
#include "preview/previewrenderers.h"
#include "preview/snapshot.h"
#include "preview/videowidget.h"
#include "profiles/choosertable.h"

namespace zv::app {
namespace {

using zv::gui::DluToPixels;

// The main window's template: 589 x 301 dialog units, used when the skin is missing.
QSize TemplateSize() {
    return DluToPixels(QSize(589, 301));
}

struct ButtonPlace {
    int id;
    const char* image;
    int x, y;
    const char* text;
    // Whether the button shows at start. Pause shares Play's place and the two are swapped by
    // OnPlay, OnPause and StopPreview; Clear All and Properties start hidden.
    bool visible;
};

// The skinned buttons and where they stand, in client pixels.
constexpr ButtonPlace kButtons[] = {
    {kCmdAddFile, "addfile.png", 19, 40, "Add File", true},
    {kCmdEffect, "effect.png", 134, 40, "Effect", true},
    {kCmdCrop, "crop.png", 248, 40, "Crop", true},
    {kCmdTrim, "trim.png", 363, 40, "Trim", true},
    {kCmdPreferencesButton, "Preferences.png", 477, 40, "Preferences", true},
    {kCmdPlay, "play.png", 80, 356, "Play", true},
    {kCmdPause, "pause.png", 80, 356, "Pause", false},
    {kCmdStop, "stop.png", 121, 356, "Stop", true},
    {kCmdPrevious, "back.png", 39, 356, "Previous title", true},
    {kCmdNext, "next.png", 162, 356, "Next title", true},
    {kCmdSnapshot, "snap.png", 224, 356, "Snapshot", true},
    {kCmdOpenSnapshots, "open.png", 265, 356, "Open snapshot folder", true},
    {kCmdSettings, "settings.png", 428, 456, "Settings", true},
    {kCmdBrowse, "browse.png", 428, 491, "Browse..", true},
    {kCmdOpenFolder, "openfolder.png", 532, 491, "Open Folder", true},
    {kCmdStart, "star.png", 674, 416, "Start", true},
    {kCmdMinimise, "min.png", 755, 9, "Minimise", true},
    {kCmdClose, "close.png", 787, 9, "Close", true},
    {kCmdClearAllButton, "clear all.png", 343, 397, "Clear All", false},
    {kCmdPropertiesButton, "properties.png", 693, 397, "Properties", false},
};

// Buttons along the top edge (y 0). The position in kMenuButtons picks the submenu with the same
// position in kSubMenus, so both arrays must keep the same order.
struct MenuButtonPlace {
    int id;
    const char* image;
    int x;
    const char* text;
};
// Example: the third entry, Clip, opens the third submenu (Trim, Crop, Effect).
constexpr MenuButtonPlace kMenuButtons[] = {
    {1123, "file.png", 414, "File"}, {1122, "edit.png", 468, "Edit"},
    {1124, "clip.png", 524, "Clip"}, {1126, "option.png", 585, "Option"},
    {1125, "help.png", 658, "Help"},
};

struct MenuItem {
    int command;  // 0 = separator
    const char* text;
};
// One entry per menu button, in kMenuButtons order. A {0, nullptr} entry is a separator, and its
// null text is never read.
const std::vector<std::vector<MenuItem>> kSubMenus = {
    {{kCmdLoadDvd, "Load DVD"},
     {kCmdLoadFolder, "Load DVD Forlder"},
     {kCmdLoadIso, "Load ISO File"},
     {0, nullptr},
     {kCmdFileProperties, "Properties "},
     {0, nullptr},
     {kCmdExit, "Exit"}},
    {{kCmdEditProperties, "Properties"},
     {kCmdClearAll, "Clear All"},
     {0, nullptr},
     {kCmdCheckAll, "Check All"},
     {kCmdUnCheckAll, "UnCheck All"}},
    {{kCmdClipTrim, "Trim"}, {kCmdClipCrop, "Crop"}, {kCmdClipEffect, "Effect"}},
    {{kCmdPreferences, "Preferences"}},
    {{0, nullptr}, {kCmdHomePage, "Home Page"}, {0, nullptr}, {kCmdAbout, "About"}},
};

// The current profile's file extension as UTF-8; the catalogue appends it to each title's output
// name.
std::string ExtOf(const ProfileSettings& profile) {
    return ToUtf8(TextOf(profile.formatExt));
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Only the first URL counts. It is accepted when it is a local folder, or a file whose suffix is
// iso or img in any letter case: "Movie.ISO" passes, "movie.mkv" does not. A null path only tests
// the drop.
bool IsDiscDrop(const QMimeData* mime, QString* path) {
    if (!mime || !mime->hasUrls() || mime->urls().isEmpty()) return false;
    const QUrl url = mime->urls().front();
    if (!url.isLocalFile()) return false;
    const QFileInfo info(url.toLocalFile());
    const QString suffix = info.suffix().toLower();
    if (!info.isDir() && !(info.isFile() && (suffix == "iso" || suffix == "img"))) return false;
    if (path) *path = info.absoluteFilePath();
    return true;
}

}  // namespace

// The three choosers are members, and OnCommand and OnBrowse call them only when set. The order
// below matters: BuildControls reads the profiles, preferences and formatLoaded_ that LoadData
// fills, and the chooser is filled before its saved position is restored.
CZoVidadoDlg::CZoVidadoDlg(MainWindowOptions options, QWidget* parent)
    : SkinnedDialog(parent, "maindlg.png", TemplateSize()), options_(std::move(options)) {
    setObjectName(QStringLiteral("ZoVidadoMainWindow"));
    setAcceptDrops(true);
    setStyleSheet(zv::gui::FormStyleSheet());
    chooseFolder = [this] {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Please Select DVD Folder"));
    };
    chooseIsoFile = [this] {
        return QFileDialog::getOpenFileName(
            this, QStringLiteral("Load ISO File"), QString(),
            QStringLiteral("DVD images (*.iso *.img);;All Files (*)"));
    };
    chooseOutputFolder = [this] {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("Browser"),
                                                 outputEdit_ ? outputEdit_->text() : QString());
    };
    LoadData();
    BuildControls();
    BuildMenus();
    FillChooser();
    RestoreChooserPosition();
    CentreWindow();
}

CZoVidadoDlg::~CZoVidadoDlg() {
    // closeEvent has usually saved already; positionSaved_ keeps this second call from writing
    // again.
    SaveChooserPosition();
}

void CZoVidadoDlg::LoadData() {
    // An empty setXml option falls back to the data file.
    const QString setXml =
        options_.setXml.isEmpty() ? zv::gui::DataFile("Set.xml") : options_.setXml;
    LoadSetXml(setXml.toStdString(), appInfo_);
    const QString title = Q(ToUtf8(appInfo_.title));
    setWindowTitle(title);
    // The settings store is named after the window title, so Set.xml has to be read before it.
    store_ = std::make_unique<zv::gui::SettingsStore>(title, options_.programDir);
    prefs_ = store_->ReadPreferences();
    // The preferences reach the catalogue before any disc is loaded, so the first rebuild uses
    // them.
    ApplyCataloguePreferences();

    const QString formatXml =
        options_.formatXml.isEmpty() ? zv::gui::DataFile("Format.xml") : options_.formatXml;
    formatLoaded_ = LoadFormatXml(formatXml.toStdString(), profiles_);
    DebugLog("data: %s, %s, skin %s\n", qPrintable(formatXml), qPrintable(setXml),
             qPrintable(zv::gui::SkinDirectory()));
    // Without Format.xml the error shows, and no profile is made current here.
    if (!formatLoaded_) alert(kFormatXmlError);
    if (formatLoaded_) {
        // Profile 1 is current until the chooser's saved position is applied.
        if (ProfileSettings probe; profiles_.Find(1, probe)) currentProfile_.Select(profiles_, 1);
    }
}

void CZoVidadoDlg::BuildControls() {
    titleLabel_ = new CMyStatic(this);
    titleLabel_->setGeometry(QRect(16, 10, 247, 16));
    titleLabel_->setText(windowTitle());
    titleLabel_->SetColour(QColor(0xe8, 0xed, 0xf3));
    QFont titleFont = titleLabel_->font();
    titleFont.setPixelSize(13);
    titleFont.setBold(true);
    titleLabel_->setFont(titleFont);

    // Each skinned button sends its id to OnCommand; buttons_ maps the id to the button for
    // Button().
    for (const ButtonPlace& place : kButtons) {
        auto* button = new CMyButton(this);
        button->setText(QString::fromLatin1(place.text));
        button->SetSkin(place.image, place.x, place.y);
        button->setVisible(place.visible);
        const int id = place.id;
        connect(button, &CMyButton::clicked, this, [this, id] { OnCommand(id); });
        buttons_[id] = button;
    }
    // The Settings button is greyed out without Format.xml; OnSettings also returns early then.
    if (!formatLoaded_) buttons_[kCmdSettings]->setEnabled(false);
    for (int i = 0; i < int(std::size(kMenuButtons)); ++i) {
        const MenuButtonPlace& place = kMenuButtons[i];
        auto* button = new CMyButton(this);
        button->setText(QString::fromLatin1(place.text));
        button->SetSkin(place.image, place.x, 0);
        // i is this button's position, and it selects the submenu that pops up below it.
        connect(button, &CMyButton::clicked, this, [this, i, button] { PopupMenu(i, button); });
        buttons_[place.id] = button;
    }

    slider_ = new CMySliderCtrl(this);
    slider_->SetImages("sliderbk_main1.png", "sliderbk_main2.png", "thumb.png");
    slider_->move(32, 326);
    // The slider runs from 0 to 1000; the preview timer sets its fill and a release seeks.
    slider_->SetRange(0, 1000);
    slider_->SetPos(0);

    auto label = [this](const char* text, QRect dlu, Qt::Alignment align) {
        auto* l = new QLabel(QString::fromLatin1(text), this);
        QRect r = DluToPixels(dlu);
        // Labels are at least 16 pixels high whatever the dialog-unit conversion gives.
        r.setHeight(std::max(r.height(), 16));
        l->setGeometry(r);
        l->setAlignment(align | Qt::AlignVCenter);
        return l;
    };
    label("Audio Track:", QRect(12, 225, 44, 9), Qt::AlignLeft);
    label("SubTitle:", QRect(191, 225, 33, 9), Qt::AlignLeft);
    label("Profile:", QRect(26, 246, 25, 8), Qt::AlignRight);
    label("Output:", QRect(11, 264, 40, 8), Qt::AlignRight);

    auto combo = [this](QRect dlu) {
        auto* c = new QComboBox(this);
        const QRect r = DluToPixels(dlu);
        // Only the position and width come from the dialog units; the height is always 22 pixels.
        c->setGeometry(r.x(), r.y(), r.width(), 22);
        return c;
    };
    audioList_ = combo(QRect(57, 224, 106, 41));
    subtitleList_ = combo(QRect(225, 224, 106, 50));
    connect(audioList_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Clearing and filling a box in RefreshTrackLists fires this signal, with -1 on clear and
        // 0 on the first add. Without this guard those passing indexes would overwrite the
        // catalogue's chosen stream.
        if (fillingLists_) return;
        catalogue_.ChooseAudio(index);
        // The stream switches live only while a preview graph exists; otherwise OnPlay applies the
        // choice.
        if (player_->HasGraph()) player_->SelectAudio(catalogue_.ChosenAudio());
    });
    connect(subtitleList_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (fillingLists_) return;
        catalogue_.ChooseSubtitle(index);
        if (player_->HasGraph()) player_->SelectSubtitle(catalogue_.ChosenSubtitle());
    });

    chooser_ = new BeautyCombobox(this);
    {
        const QRect r = DluToPixels(QRect(57, 242, 183, 14));
        chooser_->setGeometry(r.x(), r.y(), r.width(), 24);
    }
    connect(chooser_, &BeautyCombobox::commandChosen, this,
            [this](int command) { OnCommand(command); });

    // The profile names of Format.xml in a hidden list, kept in step with the current profile.
    profileList_ = new QComboBox(this);
    profileList_->setGeometry(DluToPixels(QRect(10, 242, 16, 115)));
    profileList_->setEnabled(false);
    profileList_->hide();
    for (const ProfileSettings& p : profiles_.Profiles())
        profileList_->addItem(Q(ToUtf8(TextOf(p.profileName))), p.profileId);
    // findData gives -1 when the current profile is not in the list, and then no entry is
    // selected.
    profileList_->setCurrentIndex(profileList_->findData(Profile().profileId));

    outputEdit_ = new QLineEdit(this);
    {
        const QRect r = DluToPixels(QRect(57, 262, 183, 12));
        outputEdit_->setGeometry(r.x(), r.y(), r.width(), 22);
    }
    // The field starts with the stored output folder.
    outputEdit_->setText(prefs_.outFolder);

    mergeCheck_ = new CMyCheckBox(this);
    mergeCheck_->setText(QStringLiteral("Merge into one file"));
    {
        const QRect r = DluToPixels(QRect(302, 245, 70, 10));
        // At least 142 x 18 pixels, so the check text fits.
        mergeCheck_->setGeometry(r.x(), r.y(), std::max(r.width(), 142), std::max(r.height(), 18));
    }

    tree_ = new CColumnTreeCtrl(this);
    // The tree and the getting-started picture share one rectangle; a successful LoadDisc hides
    // the picture and shows the tree.
    tree_->setGeometry(335, 110, 454, 238);
    // The first column holds the tick box and the icon besides "Title_01": wider than the
    // 100 pixels that show only "VI..." then; the others fit their headers.
    tree_->InsertColumn(0, QStringLiteral("Source file"), Qt::AlignLeft, 130);
    tree_->InsertColumn(1, QStringLiteral("Original Length"), Qt::AlignLeft, 106);
    tree_->InsertColumn(2, QStringLiteral("Trimmed Length"), Qt::AlignLeft, 106);
    tree_->InsertColumn(3, QStringLiteral("Output Format"), Qt::AlignLeft, 106);
    tree_->GetTreeCtrl()->setIndentation(16);
    tree_->GetTreeCtrl()->header()->setStyleSheet(QStringLiteral("font-size: 11px;"));
    tree_->hide();
    // A click on a tick box copies every mark back into the catalogue.
    connect(tree_, &CColumnTreeCtrl::checkToggled, this, [this] { SyncTicksFromTree(); });
    connect(tree_, &CColumnTreeCtrl::itemClicked, this,
            [this](QTreeWidgetItem* item) { OnTreeClicked(item); });

    auto picture = [this](const char* image, QRect rect) {
        auto* l = new QLabel(this);
        l->setGeometry(rect);
        const QImage img = zv::gui::LoadSkinImage(image);
        // A missing skin image leaves the label empty.
        if (!img.isNull())
            l->setPixmap(QPixmap::fromImage(
                img.scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
        return l;
    };
    gettingStarted_ = picture("getting started.bmp", QRect(335, 110, 454, 238));

    // The preview: the picture widget under the cover, which hides while a title plays.
    zv::preview::RegisterPreviewRenderers();
    video_ = new zv::preview::VideoWidget(this);
    video_->setGeometry(PreviewRect());
    // Created after the video widget, the cover stacks above it and hides it until OnPlay hides
    // the cover.
    cover_ = picture("video.bmp", PreviewRect());
    soundOff_ = new QLabel(QStringLiteral("No sound device: the preview is silent"), this);
    soundOff_->setGeometry(PreviewRect().left() + 6, PreviewRect().bottom() - 24, 284, 18);
    soundOff_->setStyleSheet(QStringLiteral(
        "color: #e8edf3; background: rgba(13, 17, 23, 170); border-radius: 3px; padding: 0 6px;"
        "font-size: 11px;"));
    soundOff_->hide();
    player_ = new zv::preview::PreviewPlayer(this);
    // At the end of the title the preview stops without release: it rewinds and the cover returns.
    connect(player_, &zv::preview::PreviewPlayer::completed, this, [this] { StopPreview(false); });
    previewTimer_ = new QTimer(this);
    // The timer runs only while playing: OnPlay starts it and StopPreview stops it.
    previewTimer_->setInterval(100);
    connect(previewTimer_, &QTimer::timeout, this, [this] { OnPreviewTimer(); });
    connect(slider_, &CMySliderCtrl::released, this, [this] { OnSliderReleased(); });
}

void CZoVidadoDlg::BuildMenus() {
    for (const std::vector<MenuItem>& items : kSubMenus) {
        auto* menu = new QMenu(this);
        for (const MenuItem& item : items) {
            if (item.command == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromLatin1(item.text));
            const int command = item.command;
            connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        }
        // subMenus_ keeps kSubMenus order for SubMenu(index).
        subMenus_.push_back(menu);
    }
    // The Add File button's own menu, opened with index -1; its commands lead to the same loaders
    // as the File menu.
    addFileMenu_ = new QMenu(this);
    const MenuItem addItems[] = {{kCmdAddLoadDvd, "Load DVD"},
                                 {kCmdAddLoadFolder, "Load DVD Folder"},
                                 {kCmdAddLoadIso, "Load ISO File"}};
    for (const MenuItem& item : addItems) {
        const int command = item.command;
        connect(addFileMenu_->addAction(QString::fromLatin1(item.text)), &QAction::triggered, this,
                [this, command] { OnCommand(command); });
    }
}

QMenu* CZoVidadoDlg::SubMenu(int index) const {
    // Out of range gives null, and PopupMenu then does nothing.
    return index >= 0 && index < int(subMenus_.size()) ? subMenus_[index] : nullptr;
}

CMyButton* CZoVidadoDlg::Button(int id) const {
    const auto it = buttons_.find(id);
    return it == buttons_.end() ? nullptr : it->second;
}

void CZoVidadoDlg::PopupMenu(int index, CMyButton* below) {
    QMenu* menu = index < 0 ? addFileMenu_ : SubMenu(index);
    if (!menu) return;
    activateWindow();
    // The menu opens at the button's lower-left corner, and exec blocks until an entry is chosen
    // or the menu is dismissed.
    menu->exec(below->mapToGlobal(QPoint(0, below->height())));
}

void CZoVidadoDlg::FillChooser() {
    FillFromChooserTable(*chooser_);
    chooser_->SetLinkUrl(Q(ToUtf8(appInfo_.homePage)));
}

void CZoVidadoDlg::RestoreChooserPosition() {
    const int category = store_->ReadSetting(QStringLiteral("DEFULTID"));
    const int command = store_->ReadSetting(QStringLiteral("DEFULTSUBID"));
    const bool placed = chooser_->SelectProfile(category, command);
    // The saved command goes through OnProfileCommand even when the box could not be placed, so
    // its profile becomes current if Format.xml has it.
    OnProfileCommand(command);
    if (!placed && currentProfile_.IsSet()) {
        // No saved position: the box shows the entry of the profile that is now current
        // rather than staying blank.
        for (const ChooserEntry& entry : ChooserEntries())
            if (entry.profileId == Profile().profileId) {
                chooser_->SelectProfile(entry.categoryId, entry.commandId);
                break;
            }
    }
    // Remembers the box's position, which a later command that names no profile returns to.
    chooser_->GetCurrentProfile(chooserCategory_, chooserCommand_);
}

void CZoVidadoDlg::SaveChooserPosition() {
    // Runs once: closeEvent and the destructor both call it, and it also does nothing before the
    // chooser or the store exist.
    if (positionSaved_ || !chooser_ || !store_) return;
    positionSaved_ = true;
    int category = 0, command = 0;
    chooser_->GetCurrentProfile(category, command);
    store_->WriteSetting(QStringLiteral("DEFULTID"), category);
    store_->WriteSetting(QStringLiteral("DEFULTSUBID"), command);
}

void CZoVidadoDlg::closeEvent(QCloseEvent* event) {
    SaveChooserPosition();
    // release true frees the player's graph as the window closes.
    StopPreview(true);
    SkinnedDialog::closeEvent(event);
}

void CZoVidadoDlg::OnCommand(int command) {
    // Profile commands take this path, not the switch; commandDone is still emitted for them.
    if (command >= kCmdFirstProfile && command <= kCmdLastProfile) {
        OnProfileCommand(command);
        emit commandDone(command);
        return;
    }
    switch (command) {
        case kCmdAddFile:
            PopupMenu(-1, Button(kCmdAddFile));
            break;
        case kCmdLoadDvd:
        case kCmdAddLoadDvd:
            OnLoadDvd();
            break;
        case kCmdLoadFolder:
        case kCmdAddLoadFolder:
            // An empty path means the chooser was cancelled or is not set, and nothing loads.
            if (const QString path = chooseFolder ? chooseFolder() : QString(); !path.isEmpty())
                LoadDisc(path);
            break;
        case kCmdLoadIso:
        case kCmdAddLoadIso:
            if (const QString path = chooseIsoFile ? chooseIsoFile() : QString(); !path.isEmpty())
                LoadDisc(path);
            break;
        case kCmdTrim:
        case kCmdClipTrim:
            OnEdit(EditPage::Trim);
            break;
        case kCmdCrop:
        case kCmdClipCrop:
            OnEdit(EditPage::Crop);
            break;
        case kCmdEffect:
        case kCmdClipEffect:
            OnEdit(EditPage::Effect);
            break;
        case kCmdPreferencesButton:
        case kCmdPreferences:
            OnPreferences();
            break;
        case kCmdSettings:
            OnSettings();
            break;
        case kCmdFileProperties:
        case kCmdEditProperties:
        case kCmdPropertiesButton:
            OnProperties();
            break;
        case kCmdStart:
            OnStart();
            break;
        case kCmdPlay:
            OnPlay();
            break;
        case kCmdPause:
            OnPause();
            break;
        case kCmdStop:
            StopPreview(false);
            break;
        case kCmdPrevious:
            OnSibling(-1);
            break;
        case kCmdNext:
            OnSibling(+1);
            break;
        case kCmdSnapshot:
            OnSnapshot();
            break;
        case kCmdBrowse:
            OnBrowse();
            break;
        case kCmdOpenFolder:
            OnOpenFolder();
            break;
        case kCmdOpenSnapshots:
            if (!zv::gui::Desktop().OpenFolder(prefs_.snapFolder))
                alert("The snapshot folder does not exist: " + prefs_.snapFolder.toStdString());
            break;
        case kCmdMinimise:
            showMinimized();
            break;
        case kCmdClose:
        case kCmdExit:
            close();
            break;
        case kCmdClearAll:
        case kCmdClearAllButton:
            // Clear keeps the disc open; the tree and the boxes are then redrawn from the emptied
            // catalogue.
            catalogue_.Clear();
            RebuildTree();
            RefreshTrackLists();
            break;
        case kCmdCheckAll:
        case kCmdUnCheckAll:
            // Marks are changed in the catalogue first and then redrawn, since the tree only
            // mirrors them.
            catalogue_.TickAll(command == kCmdCheckAll);
            RebuildTree();
            break;
        case kCmdHomePage:
            OnHomePage();
            break;
        case kCmdAbout:
            OnAbout();
            break;
        default:
            break;
    }
    // Emitted for every command, unknown ones included.
    emit commandDone(command);
}

void CZoVidadoDlg::OnLoadDvd() {
    // Drives come first, then volumes, each label an entry with its path as data.
    const std::vector<DiscSource> sources = DiscSources();
    if (sources.empty()) {
        alert(
            "No DVD drive and no mounted DVD was found. Use \"Load DVD Folder\" or \"Load ISO "
            "File\" for a disc copied to this computer.");
        return;
    }
    QMenu menu(this);
    for (const DiscSource& source : sources)
        menu.addAction(source.label)->setData(source.path);
    // The menu opens at the mouse; dismissing it returns null and nothing loads.
    QAction* chosen = menu.exec(QCursor::pos());
    if (chosen) LoadDisc(chosen->data().toString());
}

bool CZoVidadoDlg::LoadDisc(const QString& path) {
    if (path.isEmpty()) return false;
    // The preview is released before Open closes the old disc's handle.
    StopPreview(true);
    QElapsedTimer timer;
    timer.start();
    if (!catalogue_.Open(path.toStdString())) {
        // The library's reason is read right after the failure; when it is null or empty, the
        // message is kOpenError alone.
        const char* reason = MyDVDGetLastError();
        // A failed Open has emptied the items and lists, so the tree and boxes are redrawn to
        // match.
        RebuildTree();
        RefreshTrackLists();
        std::string message = zv::catalogue::kOpenError;
        if (reason && *reason) message += std::string("\n\n") + reason;
        alert(message);
        return false;
    }
    // The preview of the new disc, on title 0.
    if (!player_->Create(catalogue_.Handle(), video_)) {
        catalogue_.Clear();
        RebuildTree();
        RefreshTrackLists();
        alert(zv::catalogue::kLoadError);
        return false;
    }
    // The preview opens title 0 before Rebuild, which expects the preview to exist.
    player_->Open(0);
    catalogue_.Rebuild(ExtOf(Profile()));
    RebuildTree();
    gettingStarted_->hide();
    tree_->show();
    RefreshTrackLists();
    // nsecsElapsed / 1e6 gives milliseconds, e.g. 12 340 000 ns logs as 12.34 ms.
    DebugLog("disc %s: %zu titles listed in %.2f ms\n", qPrintable(path), catalogue_.Items().size(),
             timer.nsecsElapsed() / 1e6);
    // Emitted only for a disc that loaded fully.
    emit discLoaded();
    return true;
}

QTreeWidgetItem* CZoVidadoDlg::RootItem() const {
    QTreeWidget* tree = tree_->GetTreeCtrl();
    return tree->topLevelItemCount() > 0 ? tree->topLevelItem(0) : nullptr;
}

QTreeWidgetItem* CZoVidadoDlg::TitleItem(int index) const {
    QTreeWidgetItem* root = RootItem();
    // Children are added in catalogue order, so a child's index is its index in Items().
    return root && index >= 0 && index < root->childCount() ? root->child(index) : nullptr;
}

int CZoVidadoDlg::IndexOfItem(QTreeWidgetItem* item) const {
    // Null gives kNoItem, the root gives kRootItem, and a child gives its position.
    if (!item) return zv::catalogue::TitleCatalogue::kNoItem;
    QTreeWidgetItem* root = RootItem();
    if (item == root) return zv::catalogue::TitleCatalogue::kRootItem;
    return root ? root->indexOfChild(item) : zv::catalogue::TitleCatalogue::kNoItem;
}

void CZoVidadoDlg::RebuildTree() {
    QTreeWidget* tree = tree_->GetTreeCtrl();
    // Every rebuild starts from an empty tree, so marks, texts and the selection all come from the
    // catalogue.
    tree->clear();
    if (!catalogue_.HasTree()) return;
    const QIcon rootIcon(QPixmap::fromImage(zv::gui::LoadSkinImage("tree_root.png")));
    const QIcon titleIcon(QPixmap::fromImage(zv::gui::LoadSkinImage("tree_title.png")));
    auto* root = new QTreeWidgetItem(tree);
    root->setText(0, QString::fromLatin1(zv::catalogue::kRootText));
    root->setIcon(0, rootIcon);
    // Marks use the catalogue's states: 1 unticked, 2 partly ticked, 3 ticked.
    CColumnTreeCtrl::SetStateImage(root, catalogue_.RootState());
    for (const auto& item : catalogue_.Items()) {
        auto* child = new QTreeWidgetItem(root);
        child->setText(0, Q(item.text));
        child->setText(1, Q(item.originalLength));
        child->setText(2, Q(item.trimmedLength));
        child->setText(3, Q(item.outputName));
        if (!item.note.empty()) {
            // A damaged title: its length in the warning colour, the reason on every column.
            child->setForeground(1, QColor(0xf0, 0xa0, 0x30));
            for (int column = 0; column < 4; ++column)
                child->setToolTip(column, Q(item.note));
        }
        child->setIcon(0, titleIcon);
        CColumnTreeCtrl::SetStateImage(child, item.state);
    }
    root->setExpanded(true);
    // A selection of -1 or out of range gives null, and then no item is made current.
    if (QTreeWidgetItem* selected = TitleItem(catalogue_.Selected()))
        tree->setCurrentItem(selected);
}

void CZoVidadoDlg::SyncTicksFromTree() {
    if (QTreeWidgetItem* root = RootItem()) {
        // The root comes first, then each child by position, matching the catalogue's item order.
        catalogue_.SetRootState(CColumnTreeCtrl::StateImage(root));
        for (int i = 0; i < root->childCount(); ++i)
            catalogue_.SetItemState(i, CColumnTreeCtrl::StateImage(root->child(i)));
    }
}

void CZoVidadoDlg::OnTreeClicked(QTreeWidgetItem* item) {
    // The boxes are refilled only when Click reports a different item that names a disc title.
    if (catalogue_.Click(IndexOfItem(item))) RefreshTrackLists();
}

void CZoVidadoDlg::RefreshTrackLists() {
    fillingLists_ = true;
    // Each entry keeps its stream id as data. The chosen index is selected, and -1 becomes 0: with
    // three entries and -1, the first is shown. An empty list leaves the box empty.
    auto fill = [](QComboBox* box, const std::vector<zv::catalogue::TrackItem>& items, int chosen) {
        box->clear();
        for (const auto& item : items)
            box->addItem(QString::fromStdString(item.text), item.id);
        if (!items.empty()) box->setCurrentIndex(std::max(chosen, 0));
    };
    fill(audioList_, catalogue_.AudioList(), catalogue_.ChosenAudioIndex());
    fill(subtitleList_, catalogue_.SubtitleList(), catalogue_.ChosenSubtitleIndex());
    // Cleared only after both boxes are filled, so the signals from filling never reach the
    // catalogue.
    fillingLists_ = false;
}

void CZoVidadoDlg::RefreshOutputColumn() {
    // The catalogue's names are rewritten first, then column 3 of each row. The loop stops at the
    // shorter of the row count and the item count.
    catalogue_.RefreshOutputNames(ExtOf(Profile()));
    QTreeWidgetItem* root = RootItem();
    if (!root) return;
    const auto& items = catalogue_.Items();
    for (int i = 0; i < root->childCount() && i < int(items.size()); ++i)
        root->child(i)->setText(3, Q(items[i].outputName));
}

void CZoVidadoDlg::OnProfileCommand(int command) {
    const int32_t id = ProfileIdForCommand(command);
    const CurrentProfile::Result result = currentProfile_.Select(profiles_, id);
    if (result == CurrentProfile::Result::NotFound) {
        // The box goes back to the entry of the profile still in use.
        chooser_->SelectProfile(chooserCategory_, chooserCommand_);
        return;
    }
    // A command from elsewhere than the pane (the saved position, a test, a later window)
    // moves the box to its entry too.
    for (const ChooserEntry& entry : ChooserEntries())
        if (entry.commandId == command) {
            chooser_->SelectProfile(entry.categoryId, entry.commandId);
            break;
        }
    chooser_->GetCurrentProfile(chooserCategory_, chooserCommand_);
    // Only a result of Selected updates the hidden list and the output column; otherwise the box
    // moves but neither changes.
    if (result == CurrentProfile::Result::Selected) {
        profileList_->setCurrentIndex(profileList_->findData(Profile().profileId));
        RefreshOutputColumn();
    }
}

bool CZoVidadoDlg::StoreOutputFolder(const QString& folder) {
    // An unchanged folder is not written, and true is returned.
    if (folder == prefs_.outFolder) return true;
    prefs_.outFolder = folder;
    return store_->WriteString(QStringLiteral("strOutFolder"), folder);
}

void CZoVidadoDlg::OnStart() {
    const QString folder = outputEdit_->text();
    // An empty field or a path that is not an existing folder stops here, and nothing is stored.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        alert(kInvalidOutputDirectory);
        return;
    }
    // A valid folder is stored even when there is nothing to convert.
    StoreOutputFolder(folder);
    if (!catalogue_.HasTree() || catalogue_.Items().empty()) return;
    // The preview is stopped and released before the conversion reads the disc.
    StopPreview(true);
    StartRequest request;
    request.merge = mergeCheck_->isChecked();
    request.outputFolder = folder;
    request.encoding = currentProfile_.Encoding();
    zv::convert::RunSetup setup = MakeRunSetup(request);
    // The container takes some kind of kept sound (else the choice is greyed and not used); the
    // kept tracks' codings are checked here, before anything is written.
    if (const std::string why = zv::convert::CheckKeptAudio(catalogue_.Info(), setup,
                                                            ToUtf8(TextOf(Profile().formatExt)));
        !why.empty()) {
        alert("Keep original audio: " + why + ". Untick it in Settings to encode the sound.");
        return;
    }
    // The hook receives the request in place of the dialog; the kept-audio check has already run.
    if (hooks_.startConversion) {
        hooks_.startConversion(request);
        return;
    }
    zv::dialogs::ConverDlgOptions options;
    // The machine shuts down when done only for the exact action text "Shut Down".
    options.shutdownWhenDone = prefs_.action == QLatin1String("Shut Down");
    zv::dialogs::CConverDlg dialog(this, std::move(setup), options);
    dialog.exec();
}

zv::convert::RunSetup CZoVidadoDlg::MakeRunSetup(const StartRequest& request) const {
    zv::convert::RunSetup setup;
    setup.dvdHandle = catalogue_.Handle();
    for (const auto& item : catalogue_.Items())
        setup.items.push_back({item.entry, item.state == zv::catalogue::kTicked, item.outputName});
    setup.encoding = request.encoding;
    setup.outputFolder = request.outputFolder.toStdString();
    setup.merge = request.merge;
    setup.sharedEdit = catalogue_.SharedEdit();
    // -1 for an empty list, meaning no stream.
    setup.audioId = catalogue_.AudioList().empty() ? -1 : catalogue_.ChosenAudio();
    setup.subtitleId = catalogue_.SubtitleList().empty() ? -1 : catalogue_.ChosenSubtitle();
    setup.threads = EncoderThreads(prefs_.cpuUsage);
    // The conversion's choices that the profile can take; "Same as source" in the encoding is
    // filled in by the run from each file's first title.
    const zv::convert::RunChoices used =
        zv::convert::UsableChoices(zv::dialogs::RunChoicesOf(prefs_), Profile());
    setup.chapters = used.chapters;
    setup.deinterlace = used.deinterlace;
    setup.audioCopy = used.audioCopy;
    // The two usable choices are passed on to extend the setup's track selection from the disc
    // description.
    zv::convert::TakeEveryTrack(catalogue_.Info(), setup, used.allAudio, used.subtitleTracks);
    return setup;
}

// Built like OnStart's setup, but with no folder check, no kept-audio check and the merge flag at
// its default.
zv::convert::RunSetup CZoVidadoDlg::RunSetupForTour(const QString& folder) const {
    StartRequest request;
    request.outputFolder = folder;
    request.encoding = currentProfile_.Encoding();
    return MakeRunSetup(request);
}

// A share of the cores, at least one thread. With 8 cores: 50 gives 8*50/100 = 4; 10 gives 0,
// raised to 1; 0 is clamped to 1 and also ends at 1; 150 is clamped to 100 and gives 8.
int EncoderThreads(int cpuUsage) {
    const int cores = std::max(1, QThread::idealThreadCount());
    return std::max(1, cores * std::clamp(cpuUsage, 1, 100) / 100);
}

void CZoVidadoDlg::OnBrowse() {
    // A cancelled or missing chooser leaves the field and the store as they are.
    const QString folder = chooseOutputFolder ? chooseOutputFolder() : QString();
    if (folder.isEmpty()) return;
    outputEdit_->setText(folder);
    StoreOutputFolder(folder);
}

void CZoVidadoDlg::OnOpenFolder() {
    const QString folder = outputEdit_->text();
    // A folder that cannot be opened shows the same alert as an invalid output folder.
    if (!zv::gui::Desktop().OpenFolder(folder)) alert(kInvalidOutputDirectory);
}

void CZoVidadoDlg::OnHomePage() {
    const QUrl url(Q(ToUtf8(appInfo_.homePage)));
    // The page opens only when Set.xml's home page reads as a web address.
    if (!zv::gui::IsWebAddress(url)) {
        alert("No home page address is set.");
        return;
    }
    zv::gui::Desktop().OpenUrl(url);
}

void CZoVidadoDlg::OnAbout() {
    zv::dialogs::CAboutDlg about(this, Q(ToUtf8(appInfo_.homePage)));
    about.exec();
}

void CZoVidadoDlg::OnPreferences() {
    if (hooks_.preferences) {
        // The hook's true means it stored new preferences, so they are read back from the store.
        if (hooks_.preferences()) {
            prefs_ = store_->ReadPreferences();
            outputEdit_->setText(prefs_.outFolder);
            ApplyCataloguePreferences();
        }
        return;
    }
    zv::dialogs::CPreferencesDlg dialog(this, *store_, prefs_);
    dialog.SetLanguages(LanguageChoices());
    // Cancelling keeps every preference as it was.
    if (dialog.exec() != QDialog::Accepted) return;
    prefs_ = dialog.Result();
    outputEdit_->setText(prefs_.outFolder);
    ApplyCataloguePreferences();
}

void CZoVidadoDlg::ApplyCataloguePreferences() {
    // The languages and the main-feature choice apply to the next list fill and the next rebuild.
    catalogue_.SetPreferredLanguages(prefs_.audioLanguage.toStdString(),
                                     prefs_.subtitleLanguage.toStdString());
    catalogue_.SetMainFeatureOnly(prefs_.mainFeatureOnly);
}

std::vector<std::pair<QString, QString>> CZoVidadoDlg::LanguageChoices() {
    std::vector<std::pair<QString, QString>> choices;
    for (const auto& [code, name] : zv::catalogue::KnownLanguages())
        choices.emplace_back(Q(code), Q(name));
    return choices;
}

void CZoVidadoDlg::OnSettings() {
    // Checked again here because OnCommand can be reached without the disabled button.
    if (!formatLoaded_) return;
    if (hooks_.settings) {
        hooks_.settings();
        return;
    }
    zv::dialogs::CSettingsDlg dialog(this, currentProfile_.Settings(), &profiles_,
                                     zv::dialogs::RunChoicesOf(prefs_));
    if (dialog.exec() != QDialog::Accepted) return;
    // The accepted settings change the current profile in memory only.
    currentProfile_.Settings() = dialog.Result();
    // The conversion's choices are preferences: they outlive the profile and the program.
    zv::gui::Preferences next = prefs_;
    zv::dialogs::StoreRunChoices(next, dialog.Choices());
    // The store is written only when the choices changed; if that fails, the new choices still
    // apply for this session.
    if (next != prefs_ && !store_->StoreChanged(prefs_, next))
        alert("The settings could not be saved; they apply until the program closes.");
    prefs_ = next;
    // The dialog may have changed the extension, so the output names are rewritten.
    RefreshOutputColumn();
}

void CZoVidadoDlg::OnPlay() {
    // A handle of 0 means no disc is open, and nothing plays.
    if (!catalogue_.Handle()) return;
    // A paused graph resumes where it stopped; in every other case the title is opened afresh from
    // 0 s.
    if (player_->HasGraph() && player_->IsPaused()) {
        player_->Play();
    } else {
        QTreeWidgetItem* item = tree_->GetTreeCtrl()->currentItem();
        // With the root or nothing current, the first title plays.
        if (!item || IndexOfItem(item) < 0) item = TitleItem(0);
        if (!item) return;
        const int title = zv::preview::PreviewPlayer::TitleFromItemName(item->text(0));
        // A negative title, a failed graph or a failed open ends here, leaving the buttons and
        // cover as they were.
        if (title < 0 || !player_->Create(catalogue_.Handle(), video_) || !player_->Open(title))
            return;
        player_->SeekToSeconds(0);
        // The chosen streams are applied only when their lists have entries.
        if (!catalogue_.AudioList().empty()) player_->SelectAudio(catalogue_.ChosenAudio());
        if (!catalogue_.SubtitleList().empty())
            player_->SelectSubtitle(catalogue_.ChosenSubtitle());
        if (!player_->Play()) return;
    }
    // Only a successful Play gets here: the timer starts, Pause replaces Play and the cover
    // uncovers the video.
    previewTimer_->start();
    Button(kCmdPlay)->hide();
    Button(kCmdPause)->show();
    cover_->hide();
    soundOff_->setVisible(!player_->SoundOn());
}

void CZoVidadoDlg::OnPause() {
    // If pausing fails, the buttons stay as they are.
    if (!player_->Pause()) return;
    Button(kCmdPause)->hide();
    Button(kCmdPlay)->show();
}

void CZoVidadoDlg::StopPreview(bool release) {
    // Nothing happens before the player exists.
    if (!player_) return;
    previewTimer_->stop();
    if (player_->HasGraph()) {
        player_->Stop();
        // The graph is rewound to 0 s; with release false it is kept, with true it is freed.
        player_->SeekToSeconds(0);
    }
    if (release) player_->Release();
    Button(kCmdPause)->hide();
    Button(kCmdPlay)->show();
    cover_->show();
    soundOff_->hide();
    // The slider's fill returns to the start.
    slider_->SetFill(0);
}

void CZoVidadoDlg::OnSibling(int step) {
    QTreeWidgetItem* root = RootItem();
    if (!root || root->childCount() == 0) return;
    QTreeWidgetItem* item = tree_->GetTreeCtrl()->currentItem();
    const int index = IndexOfItem(item);
    // The root or no selection counts as title 0, so Next then goes to the second title. A step
    // past either end does nothing: with three titles, Next on the third stays put.
    const int from = index >= 0 ? index : 0;
    const int to = from + step;
    if (to < 0 || to >= root->childCount()) return;
    tree_->GetTreeCtrl()->setCurrentItem(root->child(to));
    // The click refills the boxes for the new title before it plays, so its chosen streams are
    // applied.
    OnTreeClicked(root->child(to));
    // Stopping without release means OnPlay does not resume the old paused graph; it opens the new
    // title instead.
    StopPreview(false);
    OnPlay();
}

void CZoVidadoDlg::OnPreviewTimer() {
    // If the player writes nothing, these defaults (0 s of 1 s) give the slider's start.
    double position = 0, duration = 1;
    player_->GetPositionSeconds(&position);
    player_->GetDurationSeconds(&duration);
    const int value = zv::preview::PreviewPlayer::SliderValue(position, duration);
    // The slider is repainted only when its value changes.
    if (value != slider_->GetPos()) slider_->SetFill(value);
}

void CZoVidadoDlg::OnSliderReleased() {
    if (!player_->HasGraph()) return;
    double duration = 1;
    player_->GetDurationSeconds(&duration);
    // The released slider position is turned back into seconds of the title's duration.
    player_->SeekToSeconds(zv::preview::PreviewPlayer::SliderSeconds(slider_->GetPos(), duration));
}

void CZoVidadoDlg::OnSnapshot() {
    // A failed snapshot (no picture yet, no folder) writes nothing and says nothing.
    const zv::preview::SnapshotResult result =
        zv::preview::TakeSnapshot(*player_, prefs_.snapFolder, prefs_.imageType);
    // The outcome appears only in the debug log.
    DebugLog("snapshot: %s\n", qPrintable(result.Ok() ? result.path : result.error));
}

void CZoVidadoDlg::OnProperties() {
    if (hooks_.properties) {
        hooks_.properties();
        return;
    }
    // The properties need a graph: with a disc but no graph, the current or first title is opened
    // without playing, and a negative title becomes 0.
    if (!player_->HasGraph() && catalogue_.Handle()) {
        QTreeWidgetItem* item = tree_->GetTreeCtrl()->currentItem();
        if (!item || IndexOfItem(item) < 0) item = TitleItem(0);
        const int title = item ? zv::preview::PreviewPlayer::TitleFromItemName(item->text(0)) : 0;
        if (player_->Create(catalogue_.Handle(), video_)) player_->Open(std::max(title, 0));
    }
    zv::preview::PreviewProperties facts;
    // When the facts cannot be read, no dialog shows.
    if (!zv::preview::GetPreviewProperties(*player_, &facts)) return;
    zv::dialogs::CProperties dialog(this, facts);
    dialog.exec();
}

void CZoVidadoDlg::OnEdit(EditPage page) {
    QTreeWidgetItem* target = tree_->GetTreeCtrl()->currentItem();
    if (!target) target = TitleItem(0);
    if (!target) {
        alert(kSelectOneFirst);
        return;
    }
    const int index = IndexOfItem(target);
    // The root (-1) and any index past the items stop here with kNoTitleEntry.
    if (index < 0 || index >= int(catalogue_.Items().size())) {
        alert(kNoTitleEntry);
        return;
    }
    StopPreview(true);
    TitleEntry& entry = catalogue_.Items()[index].entry;
    entry.edit = catalogue_.SharedEdit();
    // The output's size as the conversion will make it: the title's own for "Same as source".
    EncodingParams output = Profile().encoding;
    // The title index must be inside titleCount clamped to 0..32; otherwise the profile's size is
    // used unchanged.
    if (entry.title >= 0 && entry.title < std::clamp(catalogue_.Info().titleCount, 0, 32))
        output =
            zv::convert::ResolveSourceChoices(output, catalogue_.Info().titles[entry.title], false);
    if (hooks_.editTitle) {
        // The hook edits the entry in place, as the dialog does.
        hooks_.editTitle(entry, page, output.width, output.height);
    } else {
        zv::dialogs::CCropDlg dialog(this, catalogue_.Handle(), entry, int(page), output.width,
                                     output.height);
        dialog.SetStreamChoice(
            catalogue_.AudioList().empty() ? -1 : catalogue_.ChosenAudio(),
            catalogue_.SubtitleList().empty() ? -1 : catalogue_.ChosenSubtitle());
        dialog.exec();
    }
    catalogue_.SharedEdit() = entry.edit;
    // The trimmed length follows the trim.
    auto& item = catalogue_.Items()[index];
    // Truncated to whole seconds: a trim of 95 500 ms shows "00:01:35".
    item.trimmedLength = zv::catalogue::DurationText(entry.trimLengthMs);
    target->setText(2, Q(item.trimmedLength));
}

void CZoVidadoDlg::dragEnterEvent(QDragEnterEvent* event) {
    // Anything that is not a disc folder or image is refused, so no drop arrives.
    if (IsDiscDrop(event->mimeData(), nullptr)) event->acceptProposedAction();
}

void CZoVidadoDlg::dropEvent(QDropEvent* event) {
    QString path;
    if (!IsDiscDrop(event->mimeData(), &path)) return;
    event->acceptProposedAction();
    LoadDisc(path);
}

}  // namespace zv::app
