// main() for the widget tests: a private home folder is set before anything
// reads HOME, so settings, cache and log writes stay out of the user's home, and the
// offscreen platform is the default. It returns only once no signature
// check or signing run is still working on its own thread.
#pragma once

#include "signature_check.h"
#include "signing_worker.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <thread>

#define QUILLORA_GUI_TEST_MAIN(TestClass)                                                   \
    int main(int argc, char** argv) {                                                      \
        QTemporaryDir home;                                                                \
        if (!home.isValid())                                                               \
            return EXIT_FAILURE;                                                           \
        qputenv("HOME", home.path().toUtf8());                                             \
        qputenv("XDG_CACHE_HOME", (home.path() + "/.cache").toUtf8());                     \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                       \
        QApplication app(argc, argv);                                                      \
        TestClass test;                                                                    \
        const int status = QTest::qExec(&test, argc, argv);                                \
        /* A check or run still going on its detached thread would meet the teardown  */  \
        /* of the application and the libraries (the program ends at once instead,    */  \
        /* see startup.cpp): the test waits for it to end before returning.           */  \
        while (quillora::running_signature_checks() > 0 || quillora::running_signing_workers() > 0) \
            std::this_thread::sleep_for(std::chrono::milliseconds(10));                    \
        return status;                                                                     \
    }
