// orvanta-bench-idle-reference: the reference of bench/idle_bench.sh. A minimal Qt Widgets
// window with a toolbar whose clock label shows the local time, changed as each second
// begins, and nothing else to do: the least an idle console can do, since the console's
// toolbar clock must follow every second. The label has a fixed size, as the console's,
// so a new text repaints it without laying out the toolbar. Prints "ready" once shown.
// Run under QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>
#include <QToolBar>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(1024, 740);
    QToolBar* toolbar = window.addToolBar("Tools");
    auto* clock = new QLabel(toolbar);
    clock->setFixedSize(clock->fontMetrics().horizontalAdvance("0000/00/00 00:00:00") + 8,
                        clock->sizeHint().height());
    toolbar->addWidget(clock);
    window.setCentralWidget(new QWidget(&window));

    QTimer tick;
    tick.setSingleShot(true);
    tick.setTimerType(Qt::PreciseTimer);
    const auto show = [&] {
        clock->setText(QDateTime::currentDateTime().toString("yyyy/MM/dd hh:mm:ss"));
        tick.start(static_cast<int>(1000 - QDateTime::currentMSecsSinceEpoch() % 1000 + 5));
    };
    QObject::connect(&tick, &QTimer::timeout, show);
    window.show();
    show();
    QTimer::singleShot(0, [] {
        std::puts("ready");
        std::fflush(stdout);
    });
    return QApplication::exec();
}
