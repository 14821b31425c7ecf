#include "dialogs/notifier.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVariantMap>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <mutex>

namespace zv::dialogs {
namespace {

// How long the user-interface thread waits for the service's answer.
constexpr int kCallTimeoutMs = 1500;
// How long the notification stays up, as the service counts (-1 would be its own default).
constexpr int kExpireMs = 10000;

}  // namespace

bool DBusNotifier::Notify(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QString application = QCoreApplication::applicationName();
    if (application.isEmpty()) application = QStringLiteral("ZoVidado");
    // Notify(app_name s, replaces_id u, app_icon s, summary s, body s, actions as, hints a{sv},
    // expire_timeout i) -> id u
    call << application << uint(0) << QStringLiteral("media-optical") << summary << body
         << QStringList() << QVariantMap() << kExpireMs;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

namespace {
std::mutex g_mu;
std::unique_ptr<Notifier> g_notifier;
}  // namespace

Notifier& DesktopNotifier() {
    std::lock_guard lk(g_mu);
    if (!g_notifier) g_notifier = std::make_unique<DBusNotifier>();
    return *g_notifier;
}

std::unique_ptr<Notifier> SetDesktopNotifier(std::unique_ptr<Notifier> notifier) {
    std::lock_guard lk(g_mu);
    std::unique_ptr<Notifier> previous = std::move(g_notifier);
    g_notifier = std::move(notifier);
    return previous;
}

}  // namespace zv::dialogs
