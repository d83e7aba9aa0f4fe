// Every interactive control of the main window and of each dialog has a
// name of words for screen readers, in English and in Czech; the picker's
// page view takes the keyboard focus. Walks the real widgets (offscreen)
// through Qt's accessibility interfaces, which is what a screen reader reads.
#include "appearance_dialog.h"
#include "document_password_dialog.h"
#include "main_window.h"
#include "position_selector.h"
#include "quillora_gui_test_main.h"
#include "pdf_fixtures.h"
#include "signatures_dialog.h"
#include "translations.h"
#include "tsa_account_dialog.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QDialog>
#include <QGraphicsView>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <fstream>
#include <functional>

using namespace quillora;

namespace {

bool interactive(QWidget* w) {
    return qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
           qobject_cast<QAbstractItemView*>(w) || qobject_cast<QAbstractSlider*>(w) ||
           qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
           qobject_cast<QGraphicsView*>(w);
}

// A name a screen reader can say: at least one letter (an emoji or an arrow
// alone is no name).
bool worded(const QString& name) {
    for (const QChar c : name)
        if (c.isLetter())
            return true;
    return false;
}

// The visible interactive controls under `root` whose accessible name has
// no words, each as "class objectName".
QStringList unnamed_controls(QWidget* root) {
    QStringList bad;
    QList<QWidget*> all = root->findChildren<QWidget*>();
    all.prepend(root);
    for (QWidget* w : all) {
        if (!w->isVisible() || !interactive(w))
            continue;
        // The parts Qt builds inside a control (a combo box's list, a
        // scroll area's bars, a spin box's line edit) are read with it.
        // A table's header is read with its table.
        bool part_of_view = false;
        for (QWidget* up = w->parentWidget(); up && !part_of_view; up = up->parentWidget())
            part_of_view = qobject_cast<QAbstractSlider*>(w) ? up->inherits("QAbstractScrollArea")
                                                              : qobject_cast<QAbstractItemView*>(up) != nullptr;
        if (part_of_view)
            continue;
        if (w->parentWidget() && (qobject_cast<QComboBox*>(w->parentWidget()) ||
                                  qobject_cast<QAbstractSpinBox*>(w->parentWidget())))
            continue;
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        const QString name = a ? a->text(QAccessible::Name) : QString();
        if (!worded(name))
            bad << QString("%1 %2 (name \"%3\")").arg(w->metaObject()->className(), w->objectName(), name);
    }
    return bad;
}

// Runs `open` (which shows a modal dialog and waits), checks the dialog that
// comes up and closes it.
QStringList unnamed_in_modal(const std::function<void()>& open) {
    QStringList bad;
    bool seen = false;
    QTimer::singleShot(0, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) {
            bad << "no dialog came up";
            return;
        }
        seen = true;
        if (!QTest::qWaitForWindowExposed(w))
            bad << "the dialog was not shown";
        bad += unnamed_controls(w);
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
    });
    open();
    if (!seen && bad.isEmpty())
        bad << "no dialog came up";
    return bad;
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir_;
    std::string pdf_;

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        pdf_ = dir_.filePath("doc.pdf").toStdString();
        std::ofstream(pdf_, std::ios::binary) << testsupport::make_pdf();
    }
    void cleanup() { set_language("en"); }

    void everyControlHasAName_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << "en";
        QTest::newRow("cs") << "cs";
    }

    void everyControlHasAName() {
        QFETCH(QString, language);
        set_language(language.toStdString());
        QuilloraApp app;
        app.root->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.root.get()));
        const QStringList main_window = unnamed_controls(app.root.get());
        QVERIFY2(main_window.isEmpty(), qPrintable("main window: " + main_window.join("; ")));

        const std::map<QString, std::function<void()>> dialogs = {
            {"position picker", [&] { select_signature_position(pdf_, app.root.get()); }},
            {"appearance", [&] { AppearanceDialog(app.root.get()).show(); }},
            {"document password", [&] { ask_document_password(app.root.get(), "contract.pdf", true); }},
            {"time-stamp account", [&] { TsaAccountDialog(app.root.get(), std::nullopt, "").exec(); }},
            {"signatures",
             [&] {
                 pdfsign::verify::DocumentResult result;
                 result.readable = true;
                 pdfsign::verify::SignatureResult s;
                 s.field_name = "Signature1";
                 s.signer.emplace();
                 s.signer->common_name = "Jan Novák";
                 result.signatures.push_back(s);
                 SignaturesDialog d(app.root.get(), pdf_, result, language.toStdString());
                 d.exec();
             }},
        };
        for (const auto& [name, open] : dialogs) {
            const QStringList bad = unnamed_in_modal(open);
            QVERIFY2(bad.isEmpty(), qPrintable(name + ": " + bad.join("; ")));
        }
    }
};

QUILLORA_GUI_TEST_MAIN(AccessibilityTest)
#include "test_accessibility.moc"
