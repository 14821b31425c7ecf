/*
 * Runs the three desktop actions behind the shared checks and keeps the one process-wide
 * DesktopServices instance. Only a file URL or an http(s) URL reaches QDesktopServices, and
 * PowerOff calls logind over the system D-Bus. Desktop() and SetDesktop() share one mutex-guarded
 * owner.
 */
#include "controls/desktopservices.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusInterface>
#include <QtDBus/QDBusReply>
#include <mutex>

namespace zv::gui {

bool IsOpenableFolder(const QString& path) {
    // Empty paths fail before QFileInfo is asked, and files and missing paths fail too.
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool IsWebAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool SystemDesktopServices::OpenFolder(const QString& path) {
    if (!IsOpenableFolder(path)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool SystemDesktopServices::OpenUrl(const QUrl& url) {
    if (!IsWebAddress(url)) return false;
    return QDesktopServices::openUrl(url);
}

bool SystemDesktopServices::PowerOff() {
    QDBusInterface logind(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
    if (!logind.isValid()) return false;
    // true: interactive authorisation, so polkit may ask the user.
    const QDBusMessage reply = logind.call(QStringLiteral("PowerOff"), true);
    return reply.type() != QDBusMessage::ErrorMessage;
}

namespace {
std::mutex g_mu;
std::unique_ptr<DesktopServices> g_services;
}  // namespace

DesktopServices& Desktop() {
    std::lock_guard lk(g_mu);
    // The system instance is created lazily, and again after SetDesktop(nullptr) has emptied the
    // slot.
    if (!g_services) g_services = std::make_unique<SystemDesktopServices>();
    return *g_services;
}

std::unique_ptr<DesktopServices> SetDesktop(std::unique_ptr<DesktopServices> services) {
    std::lock_guard lk(g_mu);
    std::unique_ptr<DesktopServices> previous = std::move(g_services);
    // The old instance now belongs to the returned pointer, so references taken earlier from
    // Desktop() stay valid only as long as the caller keeps it.
    g_services = std::move(services);
    return previous;
}

}  // namespace zv::gui
