// Renders every page and dialog of the console built so far, in English and in
// Traditional Chinese, into PNG files for review (scripts/screenshots.sh runs it under
// Xvfb). It works on a program folder of its own, logs in as the administrator and never
// starts the run time: no socket is opened.
//   orvanta-screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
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

class SilentBoxes final : public orvanta::MessageBoxes {
public:
    void Show(QWidget*, orvanta::MessageKind, const QString& text) override {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    }
    bool OkCancel(QWidget*, const QString&, const QString&) override { return false; }
    bool YesNo(QWidget*, const QString&) override { return false; }
    QString PickFolder(QWidget*, const QString&, const QString&) override { return {}; }
    std::optional<QString> InputText(QWidget*, const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    QString PickFile(QWidget*, const QString&, const QString&) override { return {}; }
};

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
        SilentBoxes boxes;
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
            if (!shown.grab().save(file)) std::fprintf(stderr, "cannot write %s\n", file.toUtf8().constData());
        });
        form.Parts().Options.SelectLanguage(0);
    }
    std::filesystem::remove_all(home);
    return result;
}
