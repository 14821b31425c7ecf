// The window's foundation: skin lookup ignoring letter case, dialog units, the skinned dialog's
// size and shape, the desktop services' refusals and the settings store.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include "controls/desktopservices.h"
#include "controls/dialogunits.h"
#include "controls/settingsstore.h"
#include "controls/skin.h"
#include "controls/skinneddialog.h"

namespace {

using namespace zv::gui;

// Each test gets its own temporary skin folder holding one 40 x 30 image under three names: a
// mixed-case name, a name with a space, and a nested Sub/Deep.png. The lookup is then pointed at
// that folder. TearDown calls SetSkinDirectoryForTesting again with a null QString, and gtest runs
// TearDown before dir_ is destroyed.
class SkinFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // An ASSERT in SetUp ends the test before its body runs, so a folder that cannot be made
        // fails the test instead of producing misleading lookup results.
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("Sub")));
        // The image's content does not matter here; the lookup tests only check the returned
        // path's ending and that the load is not null.
        QImage image(40, 30, QImage::Format_ARGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(dir_.filePath(QStringLiteral("Bottom_L.bmp"))));
        ASSERT_TRUE(image.save(dir_.filePath(QStringLiteral("getting started.bmp"))));
        ASSERT_TRUE(image.save(dir_.filePath(QStringLiteral("Sub/Deep.png"))));
        SetSkinDirectoryForTesting(dir_.path());
    }
    void TearDown() override { SetSkinDirectoryForTesting(QString()); }
    QTemporaryDir dir_;
};

// Each name goes through SkinFile. The cases cover letter case in the name and extension,
// backslash and forward-slash prefixes, doubled slashes, a leading ".\\skin", and a lower-case
// nested path that must resolve to Sub/Deep.png.
TEST_F(SkinFolder, NamesMatchIgnoringCaseAndFolderPrefixes) {
    const struct {
        const char* name;
        const char* file;  // expected file name, or "" for none
    } cases[] = {
        {"Bottom_L.bmp", "Bottom_L.bmp"},
        {"bottom_l.BMP", "Bottom_L.bmp"},
        {"\\Skin\\Bottom_L.bmp", "Bottom_L.bmp"},
        {".\\skin\\getting started.bmp", "getting started.bmp"},
        {".//skin//GETTING STARTED.bmp", "getting started.bmp"},
        {"skin/sub/deep.png", "Deep.png"},
        {"missing.png", ""},
        {"", ""},
        {"Sub", ""},  // a folder is no image
    };
    for (const auto& c : cases) {
        const QString path = SkinFile(c.name);
        // An empty expected file is the table's marker for "no match", and the returned path must
        // then be empty.
        if (*c.file == '\0') {
            EXPECT_TRUE(path.isEmpty()) << c.name << " -> " << path.toStdString();
        } else {
            // The comparison is endsWith rather than equality because the returned path lies
            // inside the temporary folder. LoadSkinImage must also accept the same unresolved name
            // and return a non-null image.
            EXPECT_TRUE(path.endsWith(QString::fromLatin1(c.file))) << c.name;
            EXPECT_FALSE(LoadSkinImage(c.name).isNull()) << c.name;
        }
    }
    EXPECT_TRUE(LoadSkinImage("missing.png").isNull());
}

// The expectations imply that x is scaled by cx/4 and y by cy/8. Worked numbers with 7 x 14: 57 *
// 7 / 4 = 99.75 -> 99, 242 * 14 / 8 = 423.5 -> 423, and 183 * 7 / 4 = 320.25 -> 320. The
// tolerances absorb rounding and font-metric drift.
TEST(DialogUnits, ConvertWithTheTemplateFontsBaseUnits) {
    const BaseUnits units = TemplateBaseUnits();
    // Arial 9 pt (or its metric twin) at 96 DPI: 7 x 14 pixels.
    EXPECT_NEAR(units.cx, 7, 1);
    EXPECT_NEAR(units.cy, 14, 1);
    // The point (4, 8) must map exactly to one base unit in each direction, which pins both
    // divisors.
    EXPECT_EQ(DluToPixels(QPoint(4, 8)), QPoint(units.cx, units.cy));
    const QRect chooser = DluToPixels(QRect(57, 242, 183, 14));
    EXPECT_NEAR(chooser.x(), 99, 2);
    EXPECT_NEAR(chooser.y(), 423, 2);
    EXPECT_NEAR(chooser.width(), 320, 4);
    EXPECT_EQ(DluToPixels(QSize(0, 0)), QSize(0, 0));
}

// The image size (200 x 120) wins over the requested 300 x 300. The mask drops the corner pixels
// (0,0) and (199,119) but keeps (10,0), so each cut reaches fewer than ten columns along the top
// edge.
TEST_F(SkinFolder, SkinnedDialogTakesItsImageSizeAndRoundedShape) {
    QImage background(200, 120, QImage::Format_ARGB32);
    background.fill(Qt::blue);
    ASSERT_TRUE(background.save(dir_.filePath(QStringLiteral("dlgbk.png"))));
    SkinnedDialog dialog(nullptr, "dlgbk.png", QSize(300, 300));
    EXPECT_TRUE(dialog.HasSkin());
    EXPECT_EQ(dialog.size(), QSize(200, 120));
    const QRegion mask = dialog.mask();
    EXPECT_TRUE(mask.contains(QPoint(100, 60)));
    EXPECT_FALSE(mask.contains(QPoint(0, 0))) << "corners are cut";
    EXPECT_FALSE(mask.contains(QPoint(199, 119)));
    EXPECT_TRUE(mask.contains(QPoint(10, 0))) << "the straight edge stays";

    // Without an image, the requested size stands, HasSkin is false and the mask stays empty.
    SkinnedDialog bare(nullptr, "nothing.png", QSize(300, 250));
    EXPECT_FALSE(bare.HasSkin());
    EXPECT_EQ(bare.size(), QSize(300, 250));
    EXPECT_TRUE(bare.mask().isEmpty());
}

TEST(DesktopServicesChecks, OnlyFoldersAndWebAddresses) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("f.txt"));
    // The temporary QFile is destroyed at the end of this statement, which leaves an empty f.txt
    // behind. That gives IsOpenableFolder a real file to refuse.
    QFile(file).open(QIODevice::WriteOnly);
    EXPECT_TRUE(IsOpenableFolder(dir.path()));
    EXPECT_FALSE(IsOpenableFolder(file));
    EXPECT_FALSE(IsOpenableFolder(QString()));
    // A path that does not exist must be refused, including one that has extra text after a
    // semicolon.
    EXPECT_FALSE(IsOpenableFolder(QStringLiteral("/no/such/folder; rm -rf ~")));
    const struct {
        const char* url;
        bool web;
    } urls[] = {{"https://zovidado.org/", true},
                {"http://example.org/a?b=c", true},
                {"file:///etc/passwd", false},
                {"javascript:alert(1)", false},
                {"ftp://example.org/", false},
                {"https://", false},
                {"", false},
                {"zovidado.org", false}};
    for (const auto& u : urls)
        EXPECT_EQ(IsWebAddress(QUrl(QString::fromLatin1(u.url))), u.web) << u.url;
}

// SetUp deletes the file named by PreferencesFile of a store built with an empty title and folder,
// before any test reads defaults. programDir_ gives each test a fresh program folder.
class Store : public ::testing::Test {
  protected:
    void SetUp() override { QFile::remove(SettingsStore(QString(), QString()).PreferencesFile()); }
    QTemporaryDir programDir_;
};

TEST_F(Store, DefaultsThenStoredValuesAndOnlyChangedOnesWritten) {
    // The group is "Software/" followed by the title.
    SettingsStore store(QStringLiteral("Title"), programDir_.path());
    EXPECT_EQ(store.Group(), QStringLiteral("Software/Title"));
    const Preferences defaults = store.ReadPreferences();
    EXPECT_EQ(defaults, DefaultPreferences());
    EXPECT_EQ(defaults.imageType, QStringLiteral("BMP"));
    EXPECT_EQ(defaults.action, QStringLiteral("No Action"));
    EXPECT_EQ(defaults.cpuUsage, 50);

    Preferences next = defaults;
    next.imageType = QStringLiteral("JPEG");
    // Only imageType differs between defaults and next, so the raw ini read below must find
    // exactly one key, strImageType, in the group. This shows that StoreChanged skips unchanged
    // fields.
    ASSERT_TRUE(store.StoreChanged(defaults, next));
    QSettings raw(store.PreferencesFile(), QSettings::IniFormat);
    raw.beginGroup(store.Group());
    EXPECT_EQ(raw.childKeys(), QStringList{QStringLiteral("strImageType")});
    // The group is closed before the store reads the same file again.
    raw.endGroup();
    EXPECT_EQ(store.ReadPreferences().imageType, QStringLiteral("JPEG"));

    // A text longer than 255 characters is not taken.
    ASSERT_TRUE(store.WriteString(QStringLiteral("strOutFolder"), QString(256, QLatin1Char('a'))));
    EXPECT_EQ(store.ReadPreferences().outFolder, defaults.outFolder);
    ASSERT_TRUE(store.WriteNumber(QStringLiteral("cpu_usage"), 80));
    EXPECT_EQ(store.ReadPreferences().cpuUsage, 80);
}

// The conversion's choices: on by default for chapter marks, auto deinterlacing, the sound
// encoded; stored as numbers; a mode the converter does not know leaves the default.
TEST_F(Store, ConversionChoicesRoundTripAndDamagedModesAreIgnored) {
    SettingsStore store(QStringLiteral("Choices"), programDir_.path());
    const Preferences defaults = store.ReadPreferences();
    EXPECT_TRUE(defaults.chapterMarks);
    EXPECT_EQ(defaults.deinterlace, 2);
    EXPECT_FALSE(defaults.keepAudio);
    EXPECT_FALSE(defaults.allAudio);
    EXPECT_FALSE(defaults.subtitleTracks);

    Preferences next = defaults;
    next.chapterMarks = false;
    next.deinterlace = 0;
    next.keepAudio = true;
    next.allAudio = true;
    next.subtitleTracks = true;
    ASSERT_TRUE(store.StoreChanged(defaults, next));
    EXPECT_EQ(store.ReadPreferences(), next);

    // Values are written as text and read back as numbers. The unknown "3", "-1" and "auto" must
    // all read as the default 2. The rows run in order on the same key, so the repeated "0" after
    // "-1" checks that a valid value is taken again after a rejected one.
    const struct {
        const char* stored;
        int read;
    } modes[] = {{"1", 1}, {"3", 2}, {"0", 0}, {"-1", 2}, {"0", 0}, {"auto", 2}};
    for (const auto& m : modes) {
        ASSERT_TRUE(
            store.WriteString(QStringLiteral("deinterlace"), QString::fromLatin1(m.stored)));
        EXPECT_EQ(store.ReadPreferences().deinterlace, m.read) << m.stored;
    }
}

TEST_F(Store, EmptyTitleFallsBackAndSettingIniGoesBesideTheProgram) {
    // A title of only spaces counts as empty and falls back to the ZoVidado group.
    SettingsStore store(QStringLiteral("  "), programDir_.path());
    EXPECT_EQ(store.Group(), QStringLiteral("Software/ZoVidado"));
    EXPECT_EQ(store.SettingFile(), programDir_.filePath(QStringLiteral("setting.ini")));
    // A setting that was never written reads as 0.
    EXPECT_EQ(store.ReadSetting(QStringLiteral("DEFULTID")), 0);
    ASSERT_TRUE(store.WriteSetting(QStringLiteral("DEFULTID"), 16));
    EXPECT_EQ(store.ReadSetting(QStringLiteral("DEFULTID")), 16);

    // A folder the program cannot write to sends setting.ini to the configuration folder.
    const QString readOnly = programDir_.filePath(QStringLiteral("ro"));
    QDir().mkdir(readOnly);
    // The owner keeps read and search rights on the folder but loses write rights.
    // ChooseSettingFile is called before the root check, and under root the test is skipped
    // because the folder stays writable.
    QFile::setPermissions(readOnly, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const QString chosen = ChooseSettingFile(readOnly);
    if (QFileInfo(readOnly).isWritable())
        GTEST_SKIP() << "running as root: every folder is writable";
    // The chosen file must lie outside the read-only folder and end in the configuration
    // subfolder's setting.ini.
    EXPECT_FALSE(chosen.startsWith(readOnly));
    EXPECT_TRUE(chosen.endsWith(QStringLiteral("zovidado/setting.ini")));
}

}  // namespace
