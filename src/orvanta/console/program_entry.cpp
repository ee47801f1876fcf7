#include "orvanta/console/program_entry.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "orvanta/console/main_form.h"
#include "orvanta/console/message_boxes.h"
#include "orvanta/control/console_texts.h"
#include "platform/files.h"
#include "platform/single_instance.h"
#include "platform/socket_util.h"
#include "platform/system_log.h"

namespace orvanta {
namespace {

int signalPipe[2] = {-1, -1};

void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT, turned into a call on the window thread for the life of the object.
class StopSignals {
public:
    StopSignals() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
        ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
        notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read);
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, &previousTerm_);
        ::sigaction(SIGINT, &action, &previousInt_);
        installed_ = true;
    }
    ~StopSignals() {
        if (!installed_) return;
        ::sigaction(SIGTERM, &previousTerm_, nullptr);
        ::sigaction(SIGINT, &previousInt_, nullptr);
        delete notifier_;
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // What a signal does from now on; it is dropped with `context`.
    void OnStop(QObject* context, std::function<void()> stop) {
        if (!installed_) return;
        QObject::disconnect(connection_);
        connection_ = QObject::connect(notifier_, &QSocketNotifier::activated, context, [stop = std::move(stop)] {
            char byte = 0;
            [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
            stop();
        });
    }

private:
    QSocketNotifier* notifier_ = nullptr;
    QMetaObject::Connection connection_;
    struct sigaction previousTerm_ {};
    struct sigaction previousInt_ {};
    bool installed_ = false;
};

// Why no window can be shown, or nullptr. Qt would abort without a display.
const char* MissingDisplay(int argc, char** argv) {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0) return nullptr;
    }
    return "no display to show the console on (neither DISPLAY nor WAYLAND_DISPLAY is set); on a machine "
           "without one, run it on a virtual display: xvfb-run -a scripts/run.sh";
}

// The boxes of a start nobody watches: a box before the console runs is written to
// standard error instead of waiting for an OK; from Started() on, the boxes are shown.
class UnattendedStartBoxes final : public MessageBoxes {
public:
    UnattendedStartBoxes(MessageBoxes& boxes, bool unattended) : boxes_(boxes), started_(!unattended) {}
    void Started() { started_ = true; }

    void Show(QWidget* parent, MessageKind kind, const QString& text) override {
        if (started_) {
            boxes_.Show(parent, kind, text);
        } else {
            platform::WriteStandardErrorLine("Orvanta: " + text.toStdString());
        }
    }
    bool OkCancel(QWidget* parent, const QString& text, const QString& caption) override {
        return boxes_.OkCancel(parent, text, caption);
    }
    bool YesNo(QWidget* parent, const QString& text) override { return boxes_.YesNo(parent, text); }
    QString PickFolder(QWidget* parent, const QString& title, const QString& start) override {
        return boxes_.PickFolder(parent, title, start);
    }
    std::optional<QString> InputText(QWidget* parent, const QString& caption, const QString& prompt,
                                     const QString& text) override {
        return boxes_.InputText(parent, caption, prompt, text);
    }
    QString PickFile(QWidget* parent, const QString& filters, const QString& folder) override {
        return boxes_.PickFile(parent, filters, folder);
    }
    QString PickSaveFile(QWidget* parent, const QString& title, const QString& filters, const QString& suffix,
                         const QString& proposed) override {
        return boxes_.PickSaveFile(parent, title, filters, suffix, proposed);
    }

private:
    MessageBoxes& boxes_;
    bool started_;
};

}  // namespace

int RunProgram(const std::vector<std::string>& parameters, MessageBoxes& shownBoxes, RunTimeOptions options,
               bool unattended) {
    UnattendedStartBoxes boxes(shownBoxes, unattended);
    try {
        // A stop signal also ends a box that waits for someone to read why the program
        // cannot run; the program then ends as it would after the box.
        StopSignals stopSignals;
        stopSignals.OnStop(QCoreApplication::instance(), [] { QCoreApplication::exit(kExitCannotRun); });
        const platform::SingleInstanceLock instance("ORVANTA");
        if (!instance.Acquired()) {
            const std::string reason = std::string(texts::kApplicationStillRunning) + " Another copy holds " +
                                       instance.Path() + " (one copy runs per user).";
            platform::WriteStandardErrorLine("Orvanta cannot run: " + reason);
            platform::ReportSystemEvent(platform::EventLogType::Error, 0, reason);
            boxes.Show(nullptr, MessageKind::Plain, QString::fromUtf8(texts::kApplicationStillRunning));
            return kExitCannotRun;
        }
        // About 1,500 media sockets when every seat calls its stations.
        platform::RaiseOpenFileLimit();

        // The main window makes the change-password and input dialogs with itself.
        TMainForm form(std::move(options), boxes);
        stopSignals.OnStop(&form, [&form] { form.StopForSignal(); });
        if (form.FormCreate(parameters) == CreationEnd::ChecksFailed) return kExitCannotRun;
        if (form.TerminateRequested()) return 0;
        boxes.Started();
        form.show();
        QApplication::exec();
    } catch (const std::exception& e) {
        platform::WriteStandardErrorLine(std::string("Orvanta cannot run: ") + e.what());
        boxes.Show(nullptr, MessageKind::Error, QString::fromStdString(e.what()));
        return kExitCannotRun;
    }
    return 0;
}

int RunOrvanta(int& argc, char** argv) {
    // The developer's trace on standard error (thread ids, a copy of every SIP datagram
    // sent, the sound library's messages) only when asked for.
    platform::EnableDebugOutputFromEnvironment("ORVANTA_DEBUG_OUTPUT");
    if (const char* reason = MissingDisplay(argc, argv)) {
        platform::WriteStandardErrorLine(std::string("Orvanta cannot run: ") + reason);
        platform::ReportSystemEvent(platform::EventLogType::Error, 0, reason);
        return kExitCannotRun;
    }
    QApplication application(argc, argv);
    // A steady text cursor: a blinking one repaints the login page twice a second for as
    // long as the server runs, half of what the idle program spent.
    QApplication::setCursorFlashTime(0);
    std::vector<std::string> parameters;
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) parameters.push_back(arguments[i].toStdString());
    QtMessageBoxes boxes;
    RunTimeOptions options;
    options.ProgramFolder = platform::ProgramFolder("ORVANTA_HOME");
    // The PBX keep-alive's period for a test run (milliseconds); 60 s otherwise.
    if (const char* keepAlive = std::getenv("ORVANTA_KEEPALIVE_MS")) {
        const long value = std::strtol(keepAlive, nullptr, 10);
        if (value >= 100 && value <= 3600000) options.KeepAliveIntervalMs = static_cast<std::int32_t>(value);
    }
    // Another first media port, for a second copy on one machine (test runs side by side):
    // the five seats use the 3,050 ports from there.
    if (const char* base = std::getenv("ORVANTA_RTP_BASE_PORT")) {
        const long value = std::strtol(base, nullptr, 10);
        if (value >= 1024 && value <= 65535 - 3050) options.RtpBasePort = static_cast<std::int32_t>(value);
    }
    const char* unattended = std::getenv("ORVANTA_UNATTENDED");
    return RunProgram(parameters, boxes, std::move(options), unattended != nullptr && std::strcmp(unattended, "1") == 0);
}

}  // namespace orvanta
