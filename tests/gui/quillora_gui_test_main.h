// main() for the widget tests: a private home folder is set before anything
// reads HOME, so settings and log writes stay out of the user's home, and the
// offscreen platform is the default.
#pragma once

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

#define QUILLORA_GUI_TEST_MAIN(TestClass)                                                   \
    int main(int argc, char** argv) {                                                      \
        QTemporaryDir home;                                                                \
        if (!home.isValid())                                                               \
            return EXIT_FAILURE;                                                           \
        qputenv("HOME", home.path().toUtf8());                                             \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                                \
            qputenv("QT_QPA_PLATFORM", "offscreen");                                       \
        QApplication app(argc, argv);                                                      \
        TestClass test;                                                                    \
        return QTest::qExec(&test, argc, argv);                                            \
    }
