// zovidado-gui: the desktop window. `zovidado-gui [PATH]` loads the disc at PATH at start.
#include <QApplication>
#include <QIcon>
#include <cstdio>

#include "app/zovidadoapp.h"
#include "media/log.h"
#include "media/memory.h"

extern "C" {
#include <libavutil/log.h>
}

int main(int argc, char** argv) {
    zv::ReturnLargeBlocksToTheSystem();
    // The libraries' own messages (a filter's statistics, a decoder's complaint about damaged
    // data) are no concern of a window user; the window reports what matters itself.
    if (!DebugLogEnabled()) av_log_set_level(AV_LOG_FATAL);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zovidado"));
    QApplication::setApplicationDisplayName(QStringLiteral("ZoVidado"));
    QApplication::setDesktopFileName(QStringLiteral("zovidado"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("zovidado")));

    zv::app::StartOptions options;
    QString error;
    if (!zv::app::ParseStartOptions(QCoreApplication::arguments(), options, error)) {
        std::fprintf(stderr, "zovidado-gui: %s\nusage: zovidado-gui [--no-splash] [PATH]\n",
                     qPrintable(error));
        return 1;
    }
    zv::app::CZoVidadoApp zovidado(options);
    zovidado.InitInstance();
    return QApplication::exec();
}
