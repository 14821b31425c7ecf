// Desktop notifications: a short message in the desktop's notification area, for news the user
// should see while another window is in front (a conversion that has finished, for instance).
// One interface, so that tests put a fake in its place.
#pragma once

#include <QString>
#include <memory>

namespace zv::dialogs {

class Notifier {
  public:
    virtual ~Notifier() = default;
    // Shows a notification; false when no notification service answered (nothing is shown
    // then, and nothing else is tried).
    virtual bool Notify(const QString& summary, const QString& body) = 0;
};

// The freedesktop.org notification service (org.freedesktop.Notifications on the session bus).
class DBusNotifier : public Notifier {
  public:
    bool Notify(const QString& summary, const QString& body) override;
};

// The process-wide instance; the D-Bus one unless replaced.
Notifier& DesktopNotifier();
// Replaces it (tests install a fake); returns the previous one. Null restores the D-Bus one.
std::unique_ptr<Notifier> SetDesktopNotifier(std::unique_ptr<Notifier> notifier);

}  // namespace zv::dialogs
