// Skin and data lookup for the desktop window. Every window is drawn from images in one skin/
// folder, found through the program's data-file lookup (the working directory, then beside the
// installed program, then the installed data directory). Names are matched without regard to
// letter case, so "Skin/Bottom.bmp", "skin/bottom.bmp" and ".\skin\BOTTOM.BMP" find one file.
#pragma once

#include <QImage>
#include <QString>
#include <string_view>

namespace zv::gui {

// The skin folder in use: the first data directory that holds a folder named "skin" in any
// letter case; empty when there is none.
QString SkinDirectory();

// The path of a skin image given by its name ("maindlg.png", "getting started.bmp"); a leading
// ".\skin\", "\Skin\", ".//skin//" or "skin/" is dropped. Empty when no such file exists.
QString SkinFile(std::string_view name);

// The image, or a null image when the file is missing or unreadable (a missing image leaves
// its control undrawn; nothing is reported).
QImage LoadSkinImage(std::string_view name);

// A data file (Format.xml, Set.xml) matched case-insensitively in the data directories; the
// name itself when none has it.
QString DataFile(std::string_view name);

// Tests point the skin lookup at a folder of their own; an empty path restores the search.
void SetSkinDirectoryForTesting(const QString& dir);

}  // namespace zv::gui
