/*
 * Routes alert texts to a modal message box. The handler is installed for the lifetime of a
 * GuiAlertScope, and the earlier one is restored afterwards.
 */
#include "controls/guialert.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

#include "media/log.h"

namespace zv::gui {

void ShowAlertBox(const QString& text) {
    QWidget* owner = QApplication::activeWindow();
    QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(), text,
                    QMessageBox::Ok, owner);
    box.exec();
}

GuiAlertScope::GuiAlertScope()
    : previous_(SetAlertHandler([](const std::string& text) {
          const QString message = QString::fromStdString(text);
          QCoreApplication* app = QCoreApplication::instance();
          if (!app) return;
          // On the user-interface thread the box opens at once; on any other thread a queued call
          // on the application object shows a copy of the text later.
          if (QThread::currentThread() == app->thread())
              ShowAlertBox(message);
          else
              QMetaObject::invokeMethod(
                  app, [message] { ShowAlertBox(message); }, Qt::QueuedConnection);
      })) {}

GuiAlertScope::~GuiAlertScope() {
    SetAlertHandler(std::move(previous_));
}

}  // namespace zv::gui
