// The position picker on a form with empty signature fields: the fields are
// outlined on their page with their names, a click inside one chooses it,
// a click elsewhere places a new box; the position card names the field.
#include "field_overlay.h"
#include "form_fixtures.h"
#include "main_window.h"
#include "position_selector.h"
#include "quillora_gui_test_main.h"
#include "translations.h"

#include <QDialog>
#include <QEventLoop>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fstream>
#include <functional>
#include <optional>
#include <set>

using quillora::PDFPositionSelector;
using quillora::SelectedPosition;

namespace {

std::optional<SelectedPosition> run_dialog(PDFPositionSelector& selector,
                                           const std::function<void(QDialog*)>& act) {
    // Runs inside show()'s modal loop. QPointer notices when the action closes and destroys the
    // dialog, such as a click that makes the choice.
    QTimer::singleShot(0, [&] {
        QPointer<QDialog> dialog = selector.window;
        if (dialog) {
            // On failure this QVERIFY returns only from the lambda. The dialog is then rejected
            // below, so show() still returns.
            QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
            act(dialog.data());
        }
        // Rejecting a dialog the action left open lets show() return instead of blocking the test.
        if (dialog && dialog->isVisible())
            dialog->reject();
    });
    return selector.show();
}

// Returns once the picker's fields have arrived from their worker.
void wait_for_fields(PDFPositionSelector& selector) {
    // Returns at once if the fields were read before the call. Otherwise a local loop runs until
    // the hook fires.
    if (selector.fields_read)
        return;
    QEventLoop arrived;
    selector.fields_read_hook = [&] { arrived.quit(); };
    arrived.exec();
    // The hook refers to the local loop, so it is cleared before the loop goes out of scope.
    selector.fields_read_hook = nullptr;
}

// The names of the field outlines on the canvas, drawn in the fields' colour.
std::set<QString> outlined(QGraphicsScene* scene) {
    // Counts only rectangles that carry a name in data(0) and use the field outline colour, so
    // other rectangles on the canvas are left out.
    std::set<QString> names;
    for (QGraphicsItem* item : scene->items())
        if (auto* rect = dynamic_cast<QGraphicsRectItem*>(item);
            rect && rect->data(0).isValid() && rect->pen().color() == quillora::FIELD_OUTLINE_COLOUR)
            names.insert(rect->data(0).toString());
    return names;
}

} // namespace

class TestFieldPicker : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir_;
    std::string form_;

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        form_ = dir_.filePath("form.pdf").toStdString();
        // The form is written once and shared by all tests, each of which opens its own selector
        // on it.
        std::ofstream(form_, std::ios::binary) << testsupport::make_signature_form_pdf({90});
    }

    // One test switches to Czech, so each test starts from English.
    void init() { quillora::set_language("en"); }

    void emptyVisibleFieldsAreOutlinedWithTheirNames() {
        PDFPositionSelector selector(form_);
        wait_for_fields(selector);
        // All four field outlines are expected, along with a text label for each name.
        QCOMPARE(selector.fields.size(), std::size_t(4));
        std::set<QString> names;
        QStringList labels;
        run_dialog(selector, [&](QDialog*) {
            names = outlined(selector.canvas->scene());
            for (QGraphicsItem* item : selector.canvas->scene()->items())
                if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item))
                    labels << text->text();
        });
        QCOMPARE(names, (std::set<QString>{"Merged", "Parties.Buyer", "Locked", "Seeded"}));
        labels.sort();
        QCOMPARE(labels, (QStringList{"Locked", "Merged", "Parties.Buyer", "Seeded"}));
    }

    void clickInsideAFieldChoosesIt() {
        PDFPositionSelector selector(form_);
        wait_for_fields(selector);
        const auto merged = std::find_if(selector.fields.begin(), selector.fields.end(),
                                         [](const quillora::FieldBox& f) { return f.name == "Merged"; });
        QVERIFY(merged != selector.fields.end());
        int dashed_over_field = -1;
        const auto result = run_dialog(selector, [&](QDialog*) {
            // The field's centre is found in scene coordinates from the page height and preview
            // scale, then mapped to viewport pixels for the mouse.
            const quillora::ViewRect r =
                quillora::field_view_rect(*merged, selector.page_height, selector.preview_scale);
            const QPoint at = selector.canvas->mapFromScene(QPointF(r.left + r.width / 2, r.top + r.height / 2));
            // Counts rectangles drawn with a custom dash, which here is only the grey box that
            // follows the pointer.
            auto dashed = [&] {
                int n = 0;
                for (QGraphicsItem* item : selector.canvas->scene()->items())
                    if (auto* rect = dynamic_cast<QGraphicsRectItem*>(item);
                        rect && rect->pen().style() == Qt::CustomDashLine)
                        ++n;
                return n;
            };
            // Away from the fields the grey box follows the pointer; over a
            // field it goes, as the click would choose the field.
            QTest::mouseMove(selector.canvas->viewport(), QPoint(20, 20));
            QCOMPARE(dashed(), 1);
            QTest::mouseMove(selector.canvas->viewport(), at);
            dashed_over_field = dashed();
            QTest::mouseClick(selector.canvas->viewport(), Qt::LeftButton, {}, at);
        });
        QCOMPARE(dashed_over_field, 0);
        QVERIFY(result);
        // Choosing a field returns the same position that position_for_field builds from that
        // field.
        QCOMPARE(*result, quillora::position_for_field(*merged));
        QCOMPARE(result->field_name, std::string("Merged"));
    }

    void fieldsArriveAfterTheFirstPreview() {
        // The field read waits on its worker until released: the first page
        // must show without it.
        quillora::hold_field_reads();
        // The destructor releases the held reads even if a QVERIFY returns early, so later tests
        // are not left waiting.
        struct Release {
            ~Release() { quillora::release_field_reads(); }
        } release;
        PDFPositionSelector selector(form_);
        bool preview_without_fields = false;
        std::set<QString> names_then;
        run_dialog(selector, [&](QDialog*) {
            // The first page must already be on screen while the field read is still held.
            preview_without_fields = selector.page_shown && !selector.photo.isNull() && !selector.fields_read &&
                                     outlined(selector.canvas->scene()).empty();
            // Once released, the outlines must appear in the dialog that is already open.
            quillora::release_field_reads();
            wait_for_fields(selector);
            names_then = outlined(selector.canvas->scene());
        });
        QVERIFY(preview_without_fields);
        QCOMPARE(names_then, (std::set<QString>{"Merged", "Parties.Buyer", "Locked", "Seeded"}));
    }

    void clickElsewherePlacesANewBox() {
        PDFPositionSelector selector(form_);
        const auto result = run_dialog(selector, [&](QDialog*) {
            QTest::mouseClick(selector.canvas->viewport(), Qt::LeftButton, {}, QPoint(30, 30));
        });
        QVERIFY(result);
        QVERIFY(result->field_name.empty());
        // A click away from fields gives no field name and the default box width of 200.
        QCOMPARE(result->width, 200.0);
    }

    void positionCardNamesTheField() {
        const SelectedPosition chosen{0, 80, 285, 60, 200, "Parties.Buyer"};
        // Page index 0 appears as page 1.
        QCOMPARE(quillora::position_status_text(chosen), std::string("Signature field Parties.Buyer (page 1)"));
        quillora::set_language("cs");
        QCOMPARE(quillora::position_status_text(chosen), std::string("Podpisové pole Parties.Buyer (stránka 1)"));
    }
};

QUILLORA_GUI_TEST_MAIN(TestFieldPicker)
#include "test_field_picker.moc"
