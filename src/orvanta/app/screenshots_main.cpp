// Renders every page of the console and the dialogs (message boxes, pickers, input
// boxes) its commands open, in English and in Traditional Chinese, into PNG files for
// review (scripts/screenshots.sh runs it under Xvfb). It works on a program folder of
// its own, logs in as the administrator and never starts the run time: no socket is
// opened.
//   orvanta-screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "orvanta/app/page_tour.h"
#include "orvanta/console/main_form.h"
#include "orvanta/console/message_boxes.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/schema.h"
#include "platform/files.h"

namespace {

// The window as painted; a dialog with its title above it, as the window manager's frame
// would show it (the grab holds no frame), so that its title can be read too.
QPixmap Picture(QWidget& shown, bool titled) {
    const QPixmap inside = shown.grab();
    if (!titled) return inside;
    const QFontMetrics metrics(shown.font());
    const int bar = metrics.height() + 10;
    QPixmap framed(inside.width(), inside.height() + bar);
    framed.fill(QColor(0x44, 0x4B, 0x55));
    QPainter painter(&framed);
    painter.setPen(Qt::white);
    painter.setFont(shown.font());
    painter.drawText(QRect(8, 0, inside.width() - 16, bar), Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(shown.windowTitle(), Qt::ElideRight, inside.width() - 16));
    painter.drawPixmap(0, bar, inside);
    return framed;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: orvanta-screenshots <output folder>\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const std::string home = QDir::tempPath().toStdString() + "/orvanta-screenshots-" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(home);
    // The pickers that open on the home folder show the tour's folder, nobody's files.
    qputenv("HOME", QByteArray::fromStdString(home));
    std::string error;
    if (!orvanta::CreateConfigDatabase(home + "Config.a", orvanta::HashPassword("admin"), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // No time synchronisation: nothing leaves the machine.
    platform::IniFile history(home + "history.ini");
    history.WriteBool("SNTP", "Active", false);

    int result = 0;
    {
        // The real boxes and pickers: the tour draws each and closes it.
        orvanta::QtMessageBoxes boxes;
        const orvanta::tour::StrayDialogGuard guard;
        orvanta::RunTimeOptions options;
        options.ProgramFolder = home;
        options.ProbeSoundCard = [] { return true; };
        options.LocalAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
        options.CaptureDevices = [] { return std::vector<std::string>{"Microphone (USB Audio)"}; };
        options.LocaleIsChinese = [] { return false; };
        orvanta::TMainForm form(options, boxes);
        if (form.FormCreate({}) != orvanta::CreationEnd::Completed) result = 1;
        // The pictures need no run time.
        QCoreApplication::removePostedEvents(&form, orvanta::WM_RUNTIME_START);
        form.resize(1024, 768);
        form.show();
        form.findChild<QLineEdit*>("spSkinEdit1")->setText("admin");
        form.findChild<QLineEdit*>("spSkinPasswordEdit1")->setText("admin");
        form.spSkinButton4Click();
        orvanta::tour::AddSampleSite(form);
        orvanta::tour::VisitEveryPage(form, [&](QWidget& shown, const QString& language, const QString& name) {
            const QString folder = output + "/" + language;
            QDir().mkpath(folder);
            const QString file = folder + "/" + name + ".png";
            if (!Picture(shown, &shown != &form).save(file)) {
                std::fprintf(stderr, "cannot write %s\n", file.toUtf8().constData());
            }
        });
        form.Parts().Options.SelectLanguage(0);
    }
    std::filesystem::remove_all(home);
    return result;
}
