// Pictures of every Sonvira window, in English and in Chinese, into <folder>/en and
// <folder>/zh, from a program folder of its own filled with a sample of speakers and
// lists. Run it under a display (scripts/screenshots-sonvira.sh uses Xvfb).
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sonvira/ui/main_window.h"
#include "sonvira/ui/window_tour.h"

namespace {

// A UDP port nobody holds now, so the pictures never take the ports of a running server.
int FreeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return port;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sonvira_screenshots <folder>\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);
    int pictures = 0;
    for (int language = 0; language < 2; ++language) {
        const QString home = QDir::temp().filePath(QString("sonvira-screenshots-%1-%2").arg(QCoreApplication::applicationPid()).arg(language));
        QDir(home).removeRecursively();
        QDir().mkpath(home);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").toLocal8Bit().constData(), 1);
        std::ofstream((home + "/sonvira.ini").toStdString())
            << "[SIP]\nPort=" << FreeUdpPort() << "\n[RTP]\nPort=" << FreeUdpPort() << "\n[HTTP]\nPort=0\n[WinUI]\nLanguage="
            << language << "\n";
        const QString folder = QDir(out).filePath(language == 1 ? "zh" : "en");
        QDir().mkpath(folder);
        {
            sonvira::ui::MainWindowOptions options;
            options.Server.ProgramFolder = (home + "/").toStdString();
            options.Server.ShippedLanguageFolder = std::string(SONVIRA_SOURCE_DIR) + "/src/sonvira/lang/";
            options.CaptureDevices = [] {
                return std::vector<sonvira::WideString>{u"Line In (USB Audio)", u"Microphone (HD Audio)"};
            };
            sonvira::ui::MainWindow window(std::move(options));
            window.ConfirmExit = [] { return true; };
            window.resize(1000, 700);
            window.show();
            sonvira::ui::fill_sample_tables(window);
            sonvira::ui::tour_windows(window, [&](const QString& name, QWidget& shown) {
                const QString file = QDir(folder).filePath(name + ".png");
                if (shown.grab().save(file)) ++pictures;
            });
            window.Shutdown();
            // The language file as the windows left it: every key they use, with its text.
            QFile::copy(QString::fromStdString(window.Context().LanguageFile), QDir(folder).filePath("language-file.ini"));
        }
        QDir(home).removeRecursively();
    }
    std::printf("%d pictures in %s\n", pictures, argv[1]);
    return pictures > 0 ? 0 : 1;
}
