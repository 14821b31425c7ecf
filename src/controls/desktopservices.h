// What the desktop window asks of the desktop itself: open a folder in the file manager, open a
// web address in the browser, power the computer off. One interface, so that tests put a fake
// in its place and never start a browser or power anything off.
//
// No call ever builds a command line from text: a folder opens only when it exists, an address
// only when it is http or https.
#pragma once

#include <QString>
#include <QUrl>
#include <memory>

namespace zv::gui {

class DesktopServices {
  public:
    virtual ~DesktopServices() = default;
    // Opens an existing folder; false (nothing opened) for a path that is not a folder.
    virtual bool OpenFolder(const QString& path) = 0;
    // Opens an http or https address; false for any other scheme or an invalid address.
    virtual bool OpenUrl(const QUrl& url) = 0;
    // Asks the system to power off; false when it refused or could not be asked.
    virtual bool PowerOff() = 0;
};

// The checks every implementation applies before acting.
bool IsOpenableFolder(const QString& path);
bool IsWebAddress(const QUrl& url);

// The real desktop: QDesktopServices (xdg-open) and logind's PowerOff over D-Bus.
class SystemDesktopServices : public DesktopServices {
  public:
    bool OpenFolder(const QString& path) override;
    bool OpenUrl(const QUrl& url) override;
    bool PowerOff() override;
};

// The process-wide instance the window uses; the system's unless replaced.
DesktopServices& Desktop();
// Replaces it (tests install a fake); returns the previous one. Null restores the system's.
std::unique_ptr<DesktopServices> SetDesktop(std::unique_ptr<DesktopServices> services);

}  // namespace zv::gui
