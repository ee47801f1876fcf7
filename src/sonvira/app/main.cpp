// Sonvira: the music server. With a display it runs in its window; with --headless (or
// a build without windows) the engine runs alone with its event log and console lines
// on standard output.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/single_instance.h"
#include "platform/system_log.h"
#include "platform/thread.h"
#include "sonvira/engine/base/console_view.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/music_server.h"
#ifdef SONVIRA_WINDOWS
#include <QApplication>

#include "sonvira/ui/main_window.h"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: sonvira [--headless]\n"
    "Runs the Sonvira music server in its window, or without one with --headless.\n"
    "Headless, SIGTERM or SIGINT stops it cleanly; SIGHUP saves its settings and starts it again.\n"
    "The program folder is $SONVIRA_HOME, or the folder of the executable.\n"
    "SONVIRA_DEBUG_OUTPUT=1 adds the trace lines to standard error.\n";

// The exit status of a run that could not do its work: a socket it needs could not be
// opened (headless: at once; in the window: whenever it ends), no display for the window.
constexpr int kExitCannotRun = 1;

// "Sonvira cannot run: " and what could not be opened, on standard error.
void SayCannotRun(const std::vector<std::string>& failures) {
    std::string line = "Sonvira cannot run:";
    for (std::size_t i = 0; i < failures.size(); ++i) line += (i == 0 ? " " : "; ") + failures[i];
    platform::WriteStandardErrorLine(line);
}

std::string ExecutablePath() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
            continue;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", sonvira::make_title_text().c_str());
            return 0;
        }
        std::fprintf(stderr, "sonvira: unknown option %s\n%s", argv[i], kUsage);
        return 2;
    }

    // The trace lines on standard error only when asked for.
    platform::EnableDebugOutputFromEnvironment("SONVIRA_DEBUG_OUTPUT");
    // A copy that restarts this one begins after the old one has let go of the guard.
    platform::SleepMs(250);

    const std::string executable = ExecutablePath();
    const char* home = std::getenv("SONVIRA_HOME");
    const bool ownFolder = home != nullptr && *home != '\0';
    const std::string folder = platform::ProgramFolder("SONVIRA_HOME");
    const std::size_t slash = executable.rfind('/');
    const std::string executableName = slash == std::string::npos ? executable : executable.substr(slash + 1);
    // One copy per settings file: per program file, and per program folder and program
    // name when a folder is named (an installed copy and the built one share its files).
    const std::string guardName = sonvira::md5_hex(ownFolder ? executableName + "\n" + folder : executable);
    if (executable.size() < 10 || guardName.empty()) return 1;
    auto guard = std::make_unique<platform::SingleInstanceLock>("sonvira-" + guardName);
    if (!guard->Acquired()) {
        std::fprintf(stderr, "sonvira: this program already runs for %s\n", folder.c_str());
        return 1;
    }
    platform::SetSystemLogIdent("Sonvira");
    // The stop signals are taken by sigwait; no worker thread ever gets them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
#ifdef SONVIRA_WINDOWS
    if (!headless) {
        // Qt would abort without a display.
        const auto set = [](const char* name) {
            const char* value = std::getenv(name);
            return value != nullptr && *value != '\0';
        };
        if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
            SayCannotRun({"no display for its window (neither DISPLAY nor WAYLAND_DISPLAY is set); run it with "
                          "--headless"});
            return kExitCannotRun;
        }
        bool restart = false;
        int code = 0;
        {
            QApplication app(argc, argv);
            sonvira::ui::MainWindowOptions options;
            options.Server.ProgramFolder = folder;
            options.Server.ExecutableName = executableName;
            sonvira::ui::MainWindow window(std::move(options));
            window.show();
            // SIGTERM and SIGINT close the window without asking, SIGHUP restarts: the
            // same shutdown as the menu's.
            std::atomic<bool> ended{false};
            std::thread waiter([&] {
                int received = 0;
                while (sigwait(&stopSignals, &received) != 0) {
                }
                if (ended.load()) return;
                QMetaObject::invokeMethod(
                    &window, [&window, received] { window.CloseWithoutAsking(received == SIGHUP); }, Qt::QueuedConnection);
            });
            code = app.exec();
            ended = true;
            pthread_kill(waiter.native_handle(), SIGTERM);
            waiter.join();
            restart = window.RestartRequested();
            // The window goes on without a socket it could not open (its box said so);
            // the run still ends as a failure, whatever ends it.
            if (!window.Server().StartFailures().empty() && code == 0) code = kExitCannotRun;
        }
        if (restart) {
            guard.reset();
            ::execv(executable.c_str(), argv);
            std::perror("sonvira: cannot start again");
            return 1;
        }
        return code;
    }
#else
    (void)headless;
#endif

    bool restart = false;
    {
        sonvira::ConsoleView view;
        sonvira::ServerOptions options;
        options.ProgramFolder = folder;
        options.ExecutableName = executableName;
        sonvira::MusicServer server(view, platform::DefaultClock(), options);
        view.ConsoleText(sonvira::make_title_text());
        server.Start();
        // Without the window nobody would see a server that has no socket to work with.
        if (!server.StartFailures().empty()) {
            SayCannotRun(server.StartFailures());
            if (server.SipOpen()) server.ConfirmedExit();
            server.Stop();
            return kExitCannotRun;
        }
        int received = 0;
        while (sigwait(&stopSignals, &received) != 0) {
        }
        restart = received == SIGHUP;
        server.ConfirmedExit();
        server.Stop();
    }
    if (restart) {
        guard.reset();
        ::execv(executable.c_str(), argv);
        std::perror("sonvira: cannot start again");
        return 1;
    }
    return 0;
}
