// The floor for the main window's start: a bare QMainWindow of the same
// size, with the same Qt, base style and body font, and nothing in it. It
// reports its first painted frame exactly as quillora does (the same
// src/gui/first_frame.cpp compiled in), so bench/window-start-bench.sh can
// compare the two. Links Qt Widgets only: what it loads is what any Qt
// Widgets program loads.
//
//   QUILLORA_FIRST_FRAME=quit window_start_bench
//
// Also a launcher, so both programs are timed from the same clock:
//
//   window_start_bench --exec PROGRAM [ARGUMENT...]
//
// writes "exec <ns>" (CLOCK_MONOTONIC) to standard error and replaces itself
// with PROGRAM.
#include "first_frame.h"

#include <QApplication>
#include <QFont>
#include <QMainWindow>

#include <cstdio>
#include <cstring>
#include <ctime>

#include <unistd.h>

namespace {

long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--exec") == 0) {
        std::fprintf(stderr, "exec %lld\n", monotonic_ns());
        std::fflush(stderr);
        execvp(argv[2], argv + 2);
        std::perror("execvp");
        return 127;
    }
    QApplication app(argc, argv);
    // The main window's base style and the font its text is drawn in.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QFont font(QStringLiteral("SF Pro Text"));
    font.setPixelSize(13);
    QApplication::setFont(font);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Quillora - Digital PDF Signing"));
    window.resize(800, 700);
    window.setMinimumSize(750, 600);
    quillora::report_first_frame(&window);
    window.show();
    return app.exec();
}
