// The position picker on real PDFs made by the test, driven through its real
// modal run: actions are queued with a zero timer and run inside exec().
#include "mupdf_document.h"
#include "pdf_fixtures.h"
#include "placement.h"
#include "position_selector.h"
#include "themes.h"
#include "translations.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using quillora::PDFPositionSelector;
using quillora::SelectedPosition;

namespace {

// One page of a generated PDF. `content` is the page's content stream.
struct PageSpec {
    // Width and height in points, used for the MediaBox; the defaults are A4 portrait.
    double width = 595;
    double height = 842;
    int rotate = 0;
    std::vector<double> crop; // empty, or x0 y0 x1 y1
    // One line of 24 pt text at (72, 720) in font /F1, which make_pdf maps to the shared Helvetica
    // object.
    std::string content = "BT /F1 24 Tf 72 720 Td (Quillora test page) Tj ET";
};

// A page of the given size in points, with the default text, no rotation and no crop box.
PageSpec sized(double width, double height) {
    PageSpec p;
    p.width = width;
    p.height = height;
    return p;
}

// Default stream formatting: whole numbers print with no decimal point, e.g. 595 gives "595", and
// six significant digits are kept.
std::string num(double v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// A small, well-formed PDF: catalog, page tree, one shared font, then a page
// and a content stream per page, with an exact cross-reference table.
std::string make_pdf(const std::vector<PageSpec>& pages) {
    // Objects by number: 1 the catalog, 2 the page tree, 3 the font, then page i at 4 + 2i and its
    // content stream at 5 + 2i. With two pages Kids becomes "4 0 R 6 0 R ".
    std::map<int, std::string> objects;
    std::string kids;
    for (std::size_t i = 0; i < pages.size(); ++i)
        kids += std::to_string(4 + 2 * i) + " 0 R ";
    objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    // /Count is the number of specs; an empty vector gives an empty Kids array and /Count 0, the
    // document with no pages.
    objects[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
    objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const PageSpec& p = pages[i];
        std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(p.width) + " " + num(p.height) +
                           "] /Resources << /Font << /F1 3 0 R >> >> /Contents " + std::to_string(5 + 2 * i) +
                           " 0 R";
        // /Rotate is written only when non-zero, so unrotated pages carry no entry.
        if (p.rotate != 0)
            page += " /Rotate " + std::to_string(p.rotate);
        // A non-empty crop is read as four numbers, x0 y0 x1 y1, and written as the page's
        // /CropBox.
        if (!p.crop.empty())
            page += " /CropBox [" + num(p.crop[0]) + " " + num(p.crop[1]) + " " + num(p.crop[2]) + " " +
                    num(p.crop[3]) + "]";
        const int number = static_cast<int>(4 + 2 * i);
        objects[number] = page + " >>";
        // /Length counts the content bytes only, not the newlines placed around them by the stream
        // and endstream keywords.
        objects[number + 1] = "<< /Length " + std::to_string(p.content.size()) + " >>\nstream\n" + p.content +
                              "\nendstream";
    }
    // Serialising the objects and building the cross-reference table are left to
    // testsupport::write_classic.
    return testsupport::write_classic(objects);
}

// A filled black square of `side` points with its upper-left corner at
// (x, top) in the page's own user space.
std::string black_square(double x, double top, double side) {
    // PDF "re" takes the lower-left corner, width and height, so the lower edge is top minus side:
    // black_square(0, 842, 40) gives "0 0 0 rg 0 802 40 40 re f".
    return "0 0 0 rg " + num(x) + " " + num(top - side) + " " + num(side) + " " + num(side) + " re f";
}

// Looks the widget up by object name; when none is found it logs the name and returns nullptr, so
// the caller's check shows which child was missing.
template <typename T> T* child(QWidget* root, const char* name) {
    T* w = root->findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qWarning("no child named %s", name);
    return w;
}

// Runs the picker's real show(); `act` runs inside its modal loop. Whatever
// `act` leaves open is cancelled so a failed check cannot hang the test.
std::optional<SelectedPosition> run_dialog(PDFPositionSelector& selector,
                                           const std::function<void(QDialog*)>& act) {
    // A zero-delay timer fires only once show() is running its modal loop, so selector.window is
    // read after the dialog exists. The QPointer turns null if the dialog is deleted during act,
    // so the closing check does not touch a destroyed widget.
    QTimer::singleShot(0, [&] {
        QPointer<QDialog> dialog = selector.window;
        if (dialog) {
            // On a window that is never exposed, QVERIFY returns from the lambda and act is not
            // run.
            QVERIFY(QTest::qWaitForWindowExposed(dialog.data()));
            act(dialog.data());
        }
        // Rejecting ends the modal loop with no choice, so show() returns even when act left the
        // dialog open after a failed check.
        if (dialog && dialog->isVisible())
            dialog->reject();
    });
    return selector.show();
}

// An empty string when the label is missing, so a comparison fails with a visible difference
// instead of dereferencing null.
QString text_of(QWidget* root, const char* name) {
    auto* label = child<QLabel>(root, name);
    return label ? label->text() : QString();
}

// A missing button fails the check and returns from this helper only; the calling lambda goes on
// with its next step.
void click_button(QWidget* root, const char* name) {
    auto* button = child<QPushButton>(root, name);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

// A synchronous wheel event at (20, 20) on the viewport with only a vertical angle delta: no pixel
// delta, no buttons or modifiers, no scroll phase, not inverted.
void send_wheel(QWidget* viewport, int delta_y) {
    const QPointF pos(20, 20);
    QWheelEvent event(pos, viewport->mapToGlobal(pos), QPoint(), QPoint(0, delta_y), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

} // namespace

class TestPositionSelector : public QObject {
    Q_OBJECT

  private:
    // Holds every PDF the tests write; the directory lives as long as the test object.
    QTemporaryDir dir_;
    // Paths of the files written once in initTestCase and shared by all tests.
    std::string one_page_, three_pages_, landscape_, rotated_, cropped_, empty_, broken_, huge_middle_,
        huge_first_;

    // Binary mode so the bytes are written unchanged; the unnamed stream is flushed and closed at
    // the end of the statement, before the path is returned.
    std::string write(const char* name, const std::string& bytes) {
        const std::string path = dir_.filePath(QString::fromLatin1(name)).toStdString();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

  private Q_SLOTS:
    // All fixture files are built before any test runs; the directory must be valid or nothing can
    // be written.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        one_page_ = write("one.pdf", make_pdf({PageSpec{}}));
        // Three pages of different sizes, used by the paging, click and keyboard tests: 595 x 842,
        // 300 x 500 and 842 x 1191.
        three_pages_ = write("three.pdf", make_pdf({sized(595, 842), sized(300, 500), sized(842, 1191)}));
        landscape_ = write("landscape.pdf", make_pdf({sized(842, 595)}));
        // A4 portrait turned a quarter: the reader sees it as landscape. The
        // square sits at the page's own upper-left corner, which a clockwise
        // turn carries to the displayed upper-right.
        PageSpec rotated{595, 842, 90, {}, black_square(0, 842, 40)};
        rotated_ = write("rotated.pdf", make_pdf({rotated}));
        // Crop box 300 x 400 starting at (100, 200); the square marks its
        // upper-left corner.
        PageSpec cropped{595, 842, 0, {100, 200, 400, 600}, black_square(100, 600, 40)};
        cropped_ = write("cropped.pdf", make_pdf({cropped}));
        // Zero pages: the file opens but gives the picker nothing to show.
        empty_ = write("empty.pdf", make_pdf({}));
        // Plain text saved as .pdf, which MuPDF must refuse.
        broken_ = write("broken.pdf", "this is not a PDF file at all\n");
        // 200 x 200 inch pages: too large to render at any zoom.
        huge_middle_ = write("huge_middle.pdf", make_pdf({PageSpec{}, sized(14400, 14400), PageSpec{}}));
        // The only page cannot be rendered, so show() fails on the first page it draws.
        huge_first_ = write("huge_first.pdf", make_pdf({sized(14400, 14400)}));
    }

    // Back to English before each test, since some tests switch to Czech.
    void init() { quillora::set_language("en"); }

    // A file MuPDF cannot open throws from the constructor; no window exists.
    void brokenFileThrowsBeforeAnyWindow() {
        // A file that is not a PDF and a path that does not exist must both throw from the
        // constructor with a non-empty message, leaving no top-level window behind.
        for (const std::string& path : {broken_, dir_.filePath("missing.pdf").toStdString()}) {
            bool thrown = false;
            try {
                PDFPositionSelector selector(path);
            } catch (const quillora::MupdfError& e) {
                thrown = true;
                QVERIFY(std::string(e.what()).size() > 0);
            }
            QVERIFY2(thrown, path.c_str());
            QVERIFY(QApplication::topLevelWidgets().isEmpty());
        }
        // The kinds the window's warning box tells apart.
        try {
            PDFPositionSelector selector(broken_);
        } catch (const quillora::MupdfError& e) {
            QCOMPARE(e.kind(), pdfsign::ErrorKind::NotPdf);
        }
        try {
            PDFPositionSelector selector(dir_.filePath("missing.pdf").toStdString());
        } catch (const quillora::MupdfError& e) {
            QCOMPARE(e.kind(), pdfsign::ErrorKind::FileUnreadable);
        }
        // The free function also throws for a broken file rather than returning an empty choice.
        QVERIFY_THROWS_EXCEPTION(quillora::MupdfError, quillora::select_signature_position(broken_));
    }

    // No pages: show() throws before the dialog is shown, and cleans up.
    void emptyDocumentThrowsFromShow() {
        // Constructing the selector opens the document and counts its pages, but no window exists
        // until show().
        PDFPositionSelector selector(empty_);
        QCOMPARE(selector.num_pages, 0);
        QVERIFY(!selector.window);
        bool thrown = false;
        try {
            selector.show();
        } catch (const quillora::MupdfError&) {
            thrown = true;
        }
        // After the throw, show() has released both the window and the document and left no modal
        // widget.
        QVERIFY(thrown);
        QVERIFY(!selector.window);
        QVERIFY(!selector.doc);
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
        QVERIFY(QApplication::activeModalWidget() == nullptr);

        // A document whose first page cannot be rendered also fails from show() instead of opening
        // a dialog with nothing on it.
        PDFPositionSelector first_fails(huge_first_);
        QVERIFY_THROWS_EXCEPTION(quillora::MupdfError, first_fails.show());
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    void windowLayoutAndTexts() {
        QWidget parent;
        // A parent is passed to check that the dialog is created as its child.
        PDFPositionSelector selector(one_page_, &parent);
        // The default signature box is 200 x 60 points.
        QCOMPARE(selector.sig_width, 200.0);
        QCOMPARE(selector.sig_height, 60.0);
        QVERIFY(selector.doc);
        // The lambda only inspects, so the helper rejects the dialog and show() returns no
        // position.
        const auto result = run_dialog(selector, [&](QDialog* d) {
            QVERIFY(selector.doc); // open while the dialog is up
            QCOMPARE(d->windowTitle(), QStringLiteral("Select signature position"));
            QCOMPARE(d->size(), QSize(900, 700));
            QCOMPARE(d->parentWidget(), &parent);
            QCOMPARE(d->windowModality(), Qt::ApplicationModal);
            QCOMPARE(QApplication::activeModalWidget(), d);
            QCOMPARE(text_of(d, "page_caption"), QStringLiteral("Page:"));
            QCOMPARE(text_of(d, "zoom_caption"), QStringLiteral("   Zoom:"));
            QCOMPARE(text_of(d, "hint_label"), QStringLiteral("   Click where you want to place the signature"));
            QCOMPARE(text_of(d, "page_label"), QStringLiteral("1 / 1"));
            QCOMPARE(text_of(d, "zoom_label"), QStringLiteral("100%"));
            QCOMPARE(text_of(d, "status_label"), QStringLiteral("Click where you want to place the signature"));
            QCOMPARE(child<QPushButton>(d, "prev_btn")->text(), QStringLiteral("◀"));
            QCOMPARE(child<QPushButton>(d, "next_btn")->text(), QStringLiteral("▶"));
            QCOMPARE(child<QPushButton>(d, "zoom_out_btn")->text(), QStringLiteral("-"));
            QCOMPARE(child<QPushButton>(d, "zoom_in_btn")->text(), QStringLiteral("+"));
            QCOMPARE(child<QPushButton>(d, "confirm_btn")->text(), QStringLiteral("Confirm"));
            QCOMPARE(child<QPushButton>(d, "cancel_btn")->text(), QStringLiteral("Cancel"));

            // The four small buttons share one width, narrower than Confirm;
            // the page text is wider than the zoom text (10 vs 6 characters).
            auto* prev = child<QPushButton>(d, "prev_btn");
            for (const char* name : {"next_btn", "zoom_out_btn", "zoom_in_btn"})
                QCOMPARE(child<QPushButton>(d, name)->width(), prev->width());
            // The width of one '0' in the button's font, used as the unit for the minimum button
            // width and the fixed label widths.
            const int zero = QFontMetrics(prev->font()).horizontalAdvance(QLatin1Char('0'));
            QVERIFY(prev->width() >= 3 * zero);
            QVERIFY(prev->width() < child<QPushButton>(d, "confirm_btn")->width());
            auto* page_label = child<QLabel>(d, "page_label");
            // Fixed widths stop the labels from resizing as their text changes: ten zero-widths
            // for the page label, six for the zoom label.
            QCOMPARE(page_label->width(), 10 * QFontMetrics(page_label->font()).horizontalAdvance(QLatin1Char('0')));
            auto* zoom_label = child<QLabel>(d, "zoom_label");
            QCOMPARE(zoom_label->width(), 6 * QFontMetrics(zoom_label->font()).horizontalAdvance(QLatin1Char('0')));
            // Confirm and Cancel stand at the right end, Cancel last.
            auto* confirm = child<QPushButton>(d, "confirm_btn");
            auto* cancel = child<QPushButton>(d, "cancel_btn");
            QVERIFY(confirm->geometry().right() < cancel->geometry().left());
            // geometry().right() is left + width - 1, so Cancel's last pixel sits just inside the
            // dialog's 10 px margin.
            QVERIFY(cancel->geometry().right() >= d->width() - 10 - 1 - 2);
            QVERIFY(child<QLabel>(d, "hint_label")->styleSheet().contains(QStringLiteral("#bebebe")));
            QCOMPARE(child<QLabel>(d, "status_label")->frameShadow(), QFrame::Sunken);

            auto* canvas = child<QGraphicsView>(d, "canvas");
            QCOMPARE(canvas->backgroundBrush().color(), QColor(0xBE, 0xBE, 0xBE));
            QCOMPARE(canvas->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
            QCOMPARE(canvas->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
            // The preview takes the room left: 10 px from the sides.
            QCOMPARE(canvas->mapTo(d, QPoint(0, 0)).x(), 10);
            // The canvas's last pixel column maps to width - 11, leaving 10 px on the right as on
            // the left.
            QCOMPARE(canvas->mapTo(d, QPoint(canvas->width() - 1, 0)).x(), d->width() - 11);

            // Page image at the canvas origin, A4 at 1.5 px per point.
            QCOMPARE(selector.preview_scale, 1.5);
            QCOMPARE(selector.page_width, 595.0);
            QCOMPARE(selector.page_height, 842.0);
            QCOMPARE(selector.photo.deviceIndependentSize().toSize(), QSize(893, 1263));
            QCOMPARE(canvas->scene()->sceneRect(), QRectF(0, 0, 893, 1263));
        });
        QVERIFY(!result);
        QVERIFY(!selector.window);
        // The document stays open while the dialog runs and is closed once show() returns.
        QVERIFY(!selector.doc); // closed when show() ends
    }

    // Texts are taken from the language in force when the dialog is built.
    void textsFollowTheLanguageAtBuildTime() {
        quillora::set_language("cs");
        PDFPositionSelector selector(one_page_);
        run_dialog(selector, [&](QDialog* d) {
            QCOMPARE(d->windowTitle(), QStringLiteral("Vyberte pozici podpisu"));
            QCOMPARE(text_of(d, "page_caption"), QStringLiteral("Stránka:"));
            QCOMPARE(child<QPushButton>(d, "confirm_btn")->text(), QStringLiteral("Potvrdit"));
            QCOMPARE(child<QPushButton>(d, "cancel_btn")->text(), QStringLiteral("Zrušit"));
            // Switching now does not relabel an open dialog.
            quillora::set_language("en");
            click_button(d, "confirm_btn");
            // Confirm with no box placed: the status line still uses the Czech text, although the
            // language was switched after the dialog was built.
            QCOMPARE(text_of(d, "status_label"), QStringLiteral("Nejprve klikněte pro umístění podpisu!"));
        });
    }

    // On a single page both paging buttons leave page 0 and its label unchanged.
    void onePageDocumentPagingDoesNothing() {
        PDFPositionSelector selector(one_page_);
        run_dialog(selector, [&](QDialog* d) {
            click_button(d, "prev_btn");
            click_button(d, "next_btn");
            QCOMPARE(selector.current_page, 0);
            QCOMPARE(text_of(d, "page_label"), QStringLiteral("1 / 1"));
        });
    }

    void pagingThroughPagesOfDifferentSizes() {
        PDFPositionSelector selector(three_pages_);
        QCOMPARE(selector.num_pages, 3);
        run_dialog(selector, [&](QDialog* d) {
            // Prev on the first page changes nothing.
            click_button(d, "prev_btn"); // first page: nothing
            QCOMPARE(selector.current_page, 0);
            QCOMPARE(text_of(d, "page_label"), QStringLiteral("1 / 3"));

            // Zoom to 125% before paging: preview_scale becomes 1.5 x 1.25 = 1.875, and each page
            // change must keep it.
            click_button(d, "zoom_in_btn");
            QCOMPARE(text_of(d, "zoom_label"), QStringLiteral("125%"));
            struct Want {
                int page;
                double w, h;
                const char* text;
            };
            for (const Want& want : {Want{1, 300, 500, "2 / 3"}, Want{2, 842, 1191, "3 / 3"},
                                     Want{2, 842, 1191, "3 / 3"}}) { // the last: nothing past the end
                click_button(d, "next_btn");
                QCOMPARE(selector.current_page, want.page);
                QCOMPARE(text_of(d, "page_label"), QString::fromLatin1(want.text));
                QCOMPARE(selector.page_width, want.w);
                QCOMPARE(selector.page_height, want.h);
                // Paging keeps the zoom.
                QCOMPARE(selector.zoom_factor, 1.25);
                QCOMPARE(text_of(d, "zoom_label"), QStringLiteral("125%"));
                QCOMPARE(selector.preview_scale, 1.875);
                const QSizeF image = selector.photo.deviceIndependentSize();
                // One pixel of slack for rounding, e.g. 300 x 1.875 = 562.5 on the 300 pt page.
                QVERIFY(qAbs(image.width() - want.w * 1.875) <= 1);
                QVERIFY(qAbs(image.height() - want.h * 1.875) <= 1);
                // One page image on the canvas, nothing else.
                QCOMPARE(selector.canvas->scene()->items().size(), 1);
            }
            click_button(d, "prev_btn");
            QCOMPARE(text_of(d, "page_label"), QStringLiteral("2 / 3"));
            // A click now gives a box on page index 1, sized for that page.
            QTest::mouseClick(selector.canvas->viewport(), Qt::LeftButton, {}, QPoint(800, 10));
        });
        QVERIFY(selector.selected_position);
        QCOMPARE(selector.selected_position->page, 1);
        QCOMPARE(selector.selected_position->x, 100.0); // 300 pt page, box 200 wide
    }

    // Zoom moves in steps of 25% between 50% and 300%, and preview_scale is 1.5 times the zoom:
    // 0.75 at 50%, 4.5 at 300%.
    void zoomStopsAtItsBounds() {
        PDFPositionSelector selector(one_page_);
        run_dialog(selector, [&](QDialog* d) {
            QStringList seen;
            for (int i = 0; i < 3; ++i) {
                click_button(d, "zoom_out_btn");
                seen << text_of(d, "zoom_label");
            }
            // The third zoom-out is refused at 50%, so the label repeats.
            QCOMPARE(seen, QStringList({"75%", "50%", "50%"}));
            QCOMPARE(selector.zoom_factor, 0.5);
            QCOMPARE(selector.preview_scale, 0.75);
            click_button(d, "zoom_in_btn");
            click_button(d, "zoom_in_btn"); // back at 100%
            seen.clear();
            for (int i = 0; i < 9; ++i) {
                click_button(d, "zoom_in_btn");
                seen << text_of(d, "zoom_label");
            }
            // The ninth zoom-in is refused at 300%.
            QCOMPARE(seen, QStringList({"125%", "150%", "175%", "200%", "225%", "250%", "275%", "300%", "300%"}));
            QCOMPARE(selector.preview_scale, 4.5);
            // At 300% the A4 image is 595 x 4.5 = 2677.5 px wide, within one pixel.
            QVERIFY(qAbs(selector.photo.deviceIndependentSize().width() - 595 * 4.5) <= 1);
        });
    }

    // Clicks at several zooms and scroll offsets: the pointer's canvas
    // position (scroll offset included) is the box's upper-left corner.
    void clickGivesTheClampedBoxAndCloses_data() {
        QTest::addColumn<int>("zoom_steps"); // + in, - out
        QTest::addColumn<int>("hscroll");
        QTest::addColumn<int>("vscroll");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<double>("want_x");
        QTest::addColumn<double>("want_y");
        // At 100% a pixel is 2/3 pt.
        QTest::newRow("100% inside") << 0 << 0 << 0 << QPoint(150, 300) << 100.0 << 582.0;
        // A click on the top row gives 842 - 0 - 60 = 782, the box flush with the top of the page.
        QTest::newRow("100% top edge") << 0 << 0 << 0 << QPoint(150, 0) << 100.0 << 782.0;
        // Scale 0.75: x = 600 / 0.75 = 800 is clamped to 595 - 200 = 395; y = 842 - 40 - 60 = 742.
        QTest::newRow("50% right of image") << -2 << 0 << 0 << QPoint(600, 30) << 395.0 << 742.0;
        // Scene (30, 900) / 1.5 = (20, 600): y = 842 - 600 - 60 = 182.
        QTest::newRow("100% scrolled down") << 0 << 0 << 400 << QPoint(30, 500) << 20.0 << 182.0;
        // Scene (75, 600) / 0.75 = (100, 800): 842 - 800 - 60 = -18 is clamped to 0, the box
        // resting on the bottom edge.
        QTest::newRow("50% lowest 60 pt") << -2 << 0 << 30 << QPoint(75, 570) << 100.0 << 0.0;
        // Scale 3, scene (450, 900) gives (150, 300) pt and y = 842 - 300 - 60 = 482.
        QTest::newRow("200% scrolled") << 4 << 300 << 600 << QPoint(150, 300) << 150.0 << 482.0;
        // Scale 4.5, scene (2150, 450): x = 477.8 is clamped to 395, y = 842 - 100 - 60 = 682.
        QTest::newRow("300% scrolled, near right edge") << 8 << 1700 << 300 << QPoint(450, 150) << 395.0 << 682.0;
    }

    void clickGivesTheClampedBoxAndCloses() {
        QFETCH(int, zoom_steps);
        QFETCH(int, hscroll);
        QFETCH(int, vscroll);
        QFETCH(QPoint, pos);
        QFETCH(double, want_x);
        QFETCH(double, want_y);
        PDFPositionSelector selector(one_page_);
        QPointF scene_pos;
        bool still_open_after_click = true;
        const auto result = run_dialog(selector, [&](QDialog* d) {
            for (int i = 0; i < qAbs(zoom_steps); ++i)
                click_button(d, zoom_steps > 0 ? "zoom_in_btn" : "zoom_out_btn");
            QGraphicsView* canvas = selector.canvas;
            canvas->horizontalScrollBar()->setValue(hscroll);
            // The scroll values are checked after setting them, since a value beyond the bar's
            // range would be silently limited.
            canvas->verticalScrollBar()->setValue(vscroll);
            QCOMPARE(canvas->horizontalScrollBar()->value(), hscroll);
            QCOMPARE(canvas->verticalScrollBar()->value(), vscroll);
            scene_pos = canvas->mapToScene(pos);
            // The image sits at the scene origin, so a viewport point plus the scroll offsets is
            // its scene position.
            QCOMPARE(scene_pos, QPointF(pos.x() + hscroll, pos.y() + vscroll));
            QTest::mouseClick(canvas->viewport(), Qt::LeftButton, {}, pos);
            // Read right after the click, so the dialog must have been closed by the click itself
            // and not by run_dialog's rejection.
            still_open_after_click = d->isVisible();
        });
        QVERIFY(!still_open_after_click);
        QVERIFY(result);
        QCOMPARE(result->page, 0);
        QCOMPARE(result->x, want_x);
        QCOMPARE(result->y, want_y);
        QCOMPARE(result->width, 200.0);
        QCOMPARE(result->height, 60.0);
        // The dialog's answer must equal the placement function given the same scene point, scale,
        // page size and box size.
        const SelectedPosition expected = quillora::position_from_click(
            scene_pos.x(), scene_pos.y(), selector.preview_scale, 595, 842, 200, 60, 0);
        QCOMPARE(*result, expected);
    }

    // Right and middle clicks place nothing; only the left button chooses.
    void otherButtonsDoNotChoose() {
        PDFPositionSelector selector(one_page_);
        const auto result = run_dialog(selector, [&](QDialog* d) {
            QTest::mouseClick(selector.canvas->viewport(), Qt::RightButton, {}, QPoint(50, 50));
            QTest::mouseClick(selector.canvas->viewport(), Qt::MiddleButton, {}, QPoint(50, 50));
            QVERIFY(d->isVisible());
        });
        QVERIFY(!result);
    }

    void hoverOutlineFollowsThePointer() {
        PDFPositionSelector selector(one_page_);
        run_dialog(selector, [&](QDialog* d) {
            QGraphicsScene* scene = selector.canvas->scene();
            // The single rectangle item on the scene, or nullptr when there is none or more than
            // one, so a stale outline left by an earlier move fails the check.
            auto outline = [&]() -> QGraphicsRectItem* {
                QGraphicsRectItem* found = nullptr;
                int count = 0;
                for (QGraphicsItem* item : scene->items())
                    if (auto* r = qgraphicsitem_cast<QGraphicsRectItem*>(item)) {
                        found = r;
                        ++count;
                    }
                return count == 1 ? found : nullptr;
            };
            QWidget* viewport = selector.canvas->viewport();
            QTest::mouseMove(viewport, QPoint(40, 50));
            QGraphicsRectItem* rect = outline();
            QVERIFY(rect);
            // At 100% the 200 x 60 pt box is 300 x 90 px, drawn with its upper-left corner at the
            // pointer.
            QCOMPARE(rect->rect(), QRectF(40, 50, 300, 90));
            QCOMPARE(rect->pen().color(), QColor(0xBE, 0xBE, 0xBE));
            QCOMPARE(rect->pen().widthF(), 1.0);
            QCOMPARE(rect->pen().dashPattern(), QList<qreal>({2.0, 2.0}));
            QVERIFY(rect->brush().style() == Qt::NoBrush);

            // Moving replaces the outline; at 150% it is half as large again and
            // near the lower-right it reaches past the page.
            click_button(d, "zoom_in_btn");
            click_button(d, "zoom_in_btn");
            // Zooming re-renders the page, which removes the outline until the pointer moves
            // again.
            QVERIFY(!outline()); // rendering cleared the canvas
            selector.canvas->horizontalScrollBar()->setValue(selector.canvas->horizontalScrollBar()->maximum());
            selector.canvas->verticalScrollBar()->setValue(selector.canvas->verticalScrollBar()->maximum());
            QTest::mouseMove(viewport, QPoint(viewport->width() - 20, viewport->height() - 20));
            rect = outline();
            QVERIFY(rect);
            // At 150% the scale is 2.25: 200 x 2.25 = 450 and 60 x 2.25 = 135.
            QCOMPARE(rect->rect().size(), QSizeF(450, 135));
            QVERIFY(rect->rect().right() > 595 * 2.25);
            QVERIFY(rect->rect().bottom() > 842 * 2.25);
            // The outline does not widen the scrollable region.
            QCOMPARE(scene->sceneRect(), QRectF(QPointF(0, 0), selector.photo.deviceIndependentSize()));
        });
    }

    // Confirm with no box placed keeps the dialog open with a status message; Cancel then closes
    // it with no choice.
    void confirmBeforeAClickKeepsTheDialogOpen() {
        PDFPositionSelector selector(one_page_);
        const auto result = run_dialog(selector, [&](QDialog* d) {
            click_button(d, "confirm_btn");
            QVERIFY(d->isVisible());
            QCOMPARE(text_of(d, "status_label"), QStringLiteral("Click to place signature first!"));
            click_button(d, "cancel_btn");
            QVERIFY(!d->isVisible());
        });
        QVERIFY(!result);
        QVERIFY(!selector.selected_position);
    }

    // Closing the window chooses nothing, and the document is still closed when show() returns.
    void closingTheWindowChoosesNothing() {
        PDFPositionSelector selector(one_page_);
        const auto result = run_dialog(selector, [&](QDialog* d) {
            QTest::mouseMove(selector.canvas->viewport(), QPoint(10, 10));
            d->close();
            QVERIFY(!d->isVisible());
        });
        QVERIFY(!result);
        QVERIFY(!selector.doc);
    }

    // Only the sign of the delta counts: one scroll-bar step per event.
    void wheelScrollsOneUnit() {
        // The wheel moves the vertical bar one single step per event, whatever the size of the
        // delta.
        PDFPositionSelector selector(one_page_);
        run_dialog(selector, [&](QDialog* d) {
            // At 125% the A4 image is taller than the view, so the vertical bar has room to move.
            click_button(d, "zoom_in_btn"); // 125%: taller than the view
            QScrollBar* bar = selector.canvas->verticalScrollBar();
            const int step = bar->singleStep();
            QVERIFY(step > 0);
            bar->setValue(5 * step);
            QWidget* viewport = selector.canvas->viewport();
            // From 5 steps down: +120 and +1 each move up one step, -360 moves down one, and a
            // zero delta also moves down one.
            send_wheel(viewport, 120);
            QCOMPARE(bar->value(), 4 * step);
            send_wheel(viewport, 1);
            QCOMPARE(bar->value(), 3 * step);
            send_wheel(viewport, -360);
            QCOMPARE(bar->value(), 4 * step);
            send_wheel(viewport, 0);
            QCOMPARE(bar->value(), 5 * step);
            bar->setValue(0);
            // At the top the bar is already at its minimum and stays at 0.
            send_wheel(viewport, 120); // already at the top
            QCOMPARE(bar->value(), 0);
        });
    }

    // Landscape at scale 1.5: (840, 30) px is (560, 20) pt; 560 fits within 842 - 200 = 642, and y
    // = 595 - 20 - 60 = 515.
    void landscapePage() {
        PDFPositionSelector selector(landscape_);
        const auto result = run_dialog(selector, [&](QDialog*) {
            QCOMPARE(selector.page_width, 842.0);
            QCOMPARE(selector.page_height, 595.0);
            QTest::mouseClick(selector.canvas->viewport(), Qt::LeftButton, {}, QPoint(840, 30));
        });
        QVERIFY(result);
        QCOMPARE(result->x, 560.0);
        QCOMPARE(result->y, 515.0);
    }

    // A page smaller than the 200 x 60 box (an image converted to PDF) gets
    // the box shrunk to fit, proportions kept.
    void smallPageGivesAShrunkBox() {
        // The 192 x 144 page is narrower than the box, so the box is scaled to 192 wide and 60 x
        // 192 / 200 = 57.6 high.
        PDFPositionSelector selector(write("small.pdf", make_pdf({sized(192, 144)})));
        const auto result = run_dialog(selector, [&](QDialog*) {
            QTest::mouseClick(selector.canvas->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        });
        QVERIFY(result);
        // x = 5 / 1.5 = 3.33 pt, clamped to 192 - 192 = 0 since the shrunk box fills the width.
        QCOMPARE(result->x, 0.0);
        QCOMPARE(result->width, 192.0);
        QVERIFY(qAbs(result->height - 57.6) < 1e-9);
        // The box hangs from the point clicked, 5 px = 10/3 pt below the top.
        QVERIFY(qAbs(result->y + result->height - (144 - 10.0 / 3)) < 1e-9);
    }

    // A page turned by /Rotate is reported as the reader sees it.
    void rotatedPageReportsDisplayedSize() {
        // A 90 degree turn swaps the sizes, and the image is 842 x 1.5 = 1263 by 595 x 1.5 =
        // 892.5, rounded to 893.
        PDFPositionSelector selector(rotated_);
        const auto result = run_dialog(selector, [&](QDialog*) {
            QCOMPARE(selector.page_width, 842.0);
            QCOMPARE(selector.page_height, 595.0);
            const QImage image = selector.photo.toImage();
            QCOMPARE(image.size(), QSize(1263, 893));
            // The page's own upper-left corner shows at the displayed upper right.
            QCOMPARE(image.pixelColor(image.width() - 5, 5), QColor(Qt::black));
            QCOMPARE(image.pixelColor(5, 5), QColor(Qt::white));
            // A click far outside the image is clamped to the displayed page: x = 842 - 200 = 642,
            // y = 0.
            QTest::mouseClick(selector.canvas->viewport(), Qt::LeftButton, {}, QPoint(10000, 10000));
        });
        QVERIFY(result);
        QCOMPARE(result->x, 642.0);
        QCOMPARE(result->y, 0.0);
    }

    // A crop box starting at (100, 200): the preview shows the crop box only,
    // with its corner at the canvas origin, and the box is reported on it.
    void cropBoxOffsetShowsTheCroppedPage() {
        // Sizes come from the crop box, 300 x 400 pt, so the image is 450 x 600 px at 1.5.
        PDFPositionSelector selector(cropped_);
        const auto result = run_dialog(selector, [&](QDialog*) {
            QCOMPARE(selector.page_width, 300.0);
            QCOMPARE(selector.page_height, 400.0);
            const QImage image = selector.photo.toImage();
            QCOMPARE(image.size(), QSize(450, 600));
            QCOMPARE(image.pixelColor(3, 3), QColor(Qt::black));
            // The 40 pt square is 60 px wide: pixel 56 lies inside it and pixel 64 outside.
            QCOMPARE(image.pixelColor(56, 56), QColor(Qt::black)); // 40 pt = 60 px
            QCOMPARE(image.pixelColor(64, 64), QColor(Qt::white));
            // (15, 30) px is (10, 20) pt from the crop box's upper left, so y = 400 - 20 - 60 =
            // 320, measured on the crop box.
            QTest::mouseClick(selector.canvas->viewport(), Qt::LeftButton, {}, QPoint(15, 30));
        });
        QVERIFY(result);
        QCOMPARE(result->x, 10.0);
        QCOMPARE(result->y, 320.0);
    }

    // A page that cannot be rendered after a page change leaves the dialog
    // usable: the status line says why, and the next page works again.
    void failedRenderAfterPagingIsReported() {
        // Page 2 of this file cannot be rendered, while pages 1 and 3 can.
        PDFPositionSelector selector(huge_middle_);
        const auto result = run_dialog(selector, [&](QDialog* d) {
            click_button(d, "next_btn");
            QVERIFY(d->isVisible());
            QCOMPARE(selector.current_page, 1);
            QCOMPARE(text_of(d, "page_label"), QStringLiteral("2 / 3"));
            QVERIFY(text_of(d, "status_label").startsWith(QStringLiteral("Error: ")));
            QVERIFY(text_of(d, "status_label").contains(QStringLiteral("too large")));
            // The failed render leaves the scene empty: no page image and no hover outline.
            QVERIFY(selector.canvas->scene()->items().isEmpty());
            // Clicks on the empty canvas choose nothing; no hover outline.
            QTest::mouseMove(selector.canvas->viewport(), QPoint(20, 20));
            QVERIFY(selector.canvas->scene()->items().isEmpty());
            QTest::mouseClick(selector.canvas->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
            QVERIFY(d->isVisible());
            // Zooming on the broken page fails the same way, and is kept.
            click_button(d, "zoom_out_btn");
            // The zoom change is kept and shown even though the render at the new scale fails.
            QCOMPARE(text_of(d, "zoom_label"), QStringLiteral("75%"));
            QVERIFY(d->isVisible());
            click_button(d, "next_btn");
            QCOMPARE(text_of(d, "page_label"), QStringLiteral("3 / 3"));
            QCOMPARE(text_of(d, "status_label"), QStringLiteral("Click where you want to place the signature"));
            // Page 3 renders at the zoom kept from the failed page: 0.75 x 1.5 = 1.125.
            QCOMPARE(selector.preview_scale, 1.125);
            // (9, 9) px / 1.125 = (8, 8) pt, so y = 842 - 8 - 60 = 774 on page index 2.
            QTest::mouseClick(selector.canvas->viewport(), Qt::LeftButton, {}, QPoint(9, 9));
        });
        QVERIFY(result);
        QCOMPARE(*result, (SelectedPosition{2, 8.0, 774.0, 200.0, 60.0}));
    }

    // The free function gives the test no selector to reach, so the queued action finds the dialog
    // as the active modal widget. (3, 6) px / 1.5 = (2, 4) pt and y = 842 - 4 - 60 = 778.
    void selectSignaturePositionReturnsTheClick() {
        QTimer::singleShot(0, [] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(d);
            QVERIFY(QTest::qWaitForWindowExposed(d));
            auto* canvas = child<QGraphicsView>(d, "canvas");
            QTest::mouseClick(canvas->viewport(), Qt::LeftButton, {}, QPoint(3, 6));
        });
        const auto result = quillora::select_signature_position(one_page_, nullptr);
        QVERIFY(result);
        QCOMPARE(*result, (SelectedPosition{0, 2.0, 778.0, 200.0, 60.0}));
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
    }

    // High-density screens: the image has device pixels, the canvas keeps
    // logical ones, so the click maths do not change. Runs this test binary
    // again with a scale factor of 2.
    void hiDpiRendering() {
        // In the child process at scale factor 2 the pixmap holds device pixels, 892.5 x 2 = 1785
        // by 1263 x 2 = 2526, while the scale and the click maths stay those of 100%.
        if (qEnvironmentVariableIsSet("QUILLORA_HIDPI_CHILD")) {
            QCOMPARE(qApp->devicePixelRatio(), 2.0);
            PDFPositionSelector selector(one_page_);
            const auto result = run_dialog(selector, [&](QDialog*) {
                QCOMPARE(selector.photo.devicePixelRatio(), 2.0);
                QCOMPARE(selector.photo.size(), QSize(1785, 2526));
                QVERIFY(qAbs(selector.photo.deviceIndependentSize().width() - 893) < 1);
                QCOMPARE(selector.preview_scale, 1.5);
                QTest::mouseClick(selector.canvas->viewport(), Qt::LeftButton, {}, QPoint(150, 300));
            });
            QVERIFY(result);
            QCOMPARE(result->x, 100.0);
            QCOMPARE(result->y, 582.0);
            return;
        }
        // The parent runs this same binary for this one test function, with the child flag, a
        // scale factor of 2 and the offscreen platform; merged output is printed if the child
        // fails or does not finish within 60 s.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUILLORA_HIDPI_CHILD", "1");
        env.insert("QT_SCALE_FACTOR", "2");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"hiDpiRendering"});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
    }

    // Under the application's theme (wider buttons, larger fonts) the window
    // keeps its size and the controls at the right stay whole; the hint is
    // what gives way.
    void themedWindowKeepsItsSizeAndButtons() {
        QWidget root;
        // The application's theme is applied before the dialog is built, so its buttons and fonts
        // are the themed ones.
        quillora::apply_theme(&root);
        PDFPositionSelector selector(one_page_, &root);
        run_dialog(selector, [&](QDialog* d) {
            QCOMPARE(d->size(), QSize(900, 700));
            auto* prev = child<QPushButton>(d, "prev_btn");
            const int zero = QFontMetrics(prev->font()).horizontalAdvance(QLatin1Char('0'));
            QVERIFY(prev->width() >= 3 * zero + 32); // the theme's 16 px padding on each side
            for (const char* name : {"next_btn", "zoom_out_btn", "zoom_in_btn"})
                QCOMPARE(child<QPushButton>(d, name)->width(), prev->width());
            auto* confirm = child<QPushButton>(d, "confirm_btn");
            auto* cancel = child<QPushButton>(d, "cancel_btn");
            // Confirm and Cancel keep their size hints instead of being squeezed, and Cancel ends
            // inside the 10 px margin.
            QCOMPARE(cancel->width(), cancel->sizeHint().width());
            QCOMPARE(confirm->width(), confirm->sizeHint().width());
            QVERIFY(cancel->mapTo(d, QPoint(cancel->width(), 0)).x() <= d->width() - 10);
            auto* zoom_in = child<QPushButton>(d, "zoom_in_btn");
            // The zoom-in button ends before Confirm starts, so the two groups do not overlap.
            QVERIFY(zoom_in->mapTo(d, QPoint(zoom_in->width(), 0)).x() < confirm->mapTo(d, QPoint(0, 0)).x());
        });
        // Resets the application style sheet, so the tests after this one run unthemed.
        qApp->setStyleSheet(QString());
    }

    // The picker by keyboard: keys typed into the page view (which has the
    // focus as the dialog opens), and where the box ends up. Pages of the
    // three-page document: 595 x 842, 300 x 500, 842 x 1191.
    void keyboardPlacesTheBox_data() {
        // Letters map to keys in the table inside keyboardPlacesTheBox: R Return, arrows > < ^ v,
        // Shift arrows } { _, D and U page down and up, H Home, E End, + and - zoom.
        QTest::addColumn<QString>("keys"); // one letter a key; see below
        QTest::addColumn<int>("page");
        QTest::addColumn<double>("x");
        QTest::addColumn<double>("y");
        // The first Return shows the box at (40, 40) without placing it; the second places it.
        QTest::newRow("return shows, return places") << "RR" << 0 << 40.0 << 40.0;
        // The first arrow only shows the box; the two further Right presses move 10 pt each to 60,
        // and Up raises it to 50.
        QTest::newRow("arrow shows, coarse moves") << ">>>^R" << 0 << 60.0 << 50.0;
        // Shift moves 1 pt: 40 + 1 + 1 - 1 = 41 across, 40 - 1 = 39 up.
        QTest::newRow("shift arrows move one point") << "R}}{_R" << 0 << 41.0 << 39.0;
        // Six coarse steps left and down run past the page edge and stop at 0.
        QTest::newRow("kept on the page") << "R<<<<<<vvvvvvR" << 0 << 0.0 << 0.0;
        // Five Right presses give x = 90, which still fits on the 300 pt page, so Page Down keeps
        // it.
        QTest::newRow("page down keeps the place") << "R>>>>>DR" << 1 << 90.0 << 40.0;
        // Thirty Right presses give x = 340 on page 0; on the 300 pt page it is clamped to 300 -
        // 200 = 100.
        QTest::newRow("clamped to a smaller page") << "R" ">>>>>>>>>>>>>>>>>>>>>>>>>>>>>>" "DR" << 1 << 100.0 << 40.0;
        QTest::newRow("end and home") << "ERHR" << 0 << 40.0 << 40.0;
        // End moves to the last page before the box is shown; Return shows it there at (40, 40)
        // and Right moves it to 50.
        QTest::newRow("end keeps the box on the last page") << "ER>R" << 2 << 50.0 << 40.0;
        QTest::newRow("page up at the first page stays") << "URR" << 0 << 40.0 << 40.0;
        QTest::newRow("zoom keeps the box") << "R+++-R" << 0 << 40.0 << 40.0;
    }

    void keyboardPlacesTheBox() {
        QFETCH(QString, keys);
        QFETCH(int, page);
        QFETCH(double, x);
        QFETCH(double, y);
        PDFPositionSelector selector(three_pages_);
        const auto result = run_dialog(selector, [&](QDialog* dialog) {
            auto* canvas = child<QGraphicsView>(dialog, "canvas");
            QVERIFY(canvas);
            // The view is where the keys go as the dialog opens.
            QTRY_VERIFY2(dialog->focusWidget() == canvas,
                     dialog->focusWidget() ? dialog->focusWidget()->metaObject()->className() : "none");
            for (const QChar c : keys) {
                // Stops once a Return has placed the box and closed the dialog.
                if (!dialog->isVisible())
                    break;
                static const std::map<char, std::pair<Qt::Key, Qt::KeyboardModifiers>> keymap = {
                    {'R', {Qt::Key_Return, Qt::NoModifier}},  {'>', {Qt::Key_Right, Qt::NoModifier}},
                    {'<', {Qt::Key_Left, Qt::NoModifier}},    {'^', {Qt::Key_Up, Qt::NoModifier}},
                    {'v', {Qt::Key_Down, Qt::NoModifier}},    {'}', {Qt::Key_Right, Qt::ShiftModifier}},
                    {'{', {Qt::Key_Left, Qt::ShiftModifier}}, {'_', {Qt::Key_Down, Qt::ShiftModifier}},
                    {'D', {Qt::Key_PageDown, Qt::NoModifier}}, {'U', {Qt::Key_PageUp, Qt::NoModifier}},
                    {'H', {Qt::Key_Home, Qt::NoModifier}},    {'E', {Qt::Key_End, Qt::NoModifier}},
                    {'+', {Qt::Key_Plus, Qt::NoModifier}},    {'-', {Qt::Key_Minus, Qt::NoModifier}},
                };
                // at() throws for a letter missing from the table, so a typo in the data fails the
                // test.
                const auto& [key, modifiers] = keymap.at(c.toLatin1());
                QTest::keyClick(canvas, key, modifiers);
            }
        });
        QVERIFY2(result.has_value(), qPrintable(keys));
        QCOMPARE(result->page, page);
        QCOMPARE(result->x, x);
        QCOMPARE(result->y, y);
        QCOMPARE(result->width, 200.0);
        QCOMPARE(result->height, 60.0);
    }

    // Escape on the view cancels; the description follows the box, in the
    // language in force.
    void keyboardDescriptionAndEscape() {
        // Up moves the box from (40, 40) to (40, 50) and End carries it to page 3; each
        // description must follow, in the language set for that round.
        for (const char* lang : {"en", "cs"}) {
            quillora::set_language(lang);
            PDFPositionSelector selector(three_pages_);
            QString before, after, after_page;
            const auto result = run_dialog(selector, [&](QDialog* dialog) {
                auto* canvas = child<QGraphicsView>(dialog, "canvas");
                QVERIFY(canvas);
                QVERIFY(!canvas->accessibleName().isEmpty());
                before = canvas->accessibleDescription();
                QTest::keyClick(canvas, Qt::Key_Return);
                QTest::keyClick(canvas, Qt::Key_Up);
                after = canvas->accessibleDescription();
                QTest::keyClick(canvas, Qt::Key_End);
                after_page = canvas->accessibleDescription();
                // Escape closes the dialog with no choice, even with a box shown.
                QTest::keyClick(canvas, Qt::Key_Escape);
                QVERIFY(!dialog->isVisible());
            });
            QVERIFY(!result.has_value());
            if (std::string(lang) == "en") {
                QVERIFY2(before.startsWith("Page 1 of 3."), qPrintable(before));
                QCOMPARE(after, QString::fromUtf8("Signature box 200 × 60 at 40, 50 pt on page 1 of 3"));
                QCOMPARE(after_page, QString::fromUtf8("Signature box 200 × 60 at 40, 50 pt on page 3 of 3"));
            } else {
                QCOMPARE(after, QString::fromUtf8("Pole podpisu 200 × 60 na 40, 50 pt na stránce 1 z 3"));
            }
        }
    }

    void wrapperReportsBoundsAndRangeErrors() {
        // The document wrapper used on its own: page indexes start at 0, so 3 and -1 are out of
        // range for a three-page file and throw.
        quillora::MupdfDocument doc(three_pages_);
        QCOMPARE(doc.page_count(), 3);
        QCOMPARE(doc.page_size(1).width, 300.0);
        QCOMPARE(doc.page_size(1).height, 500.0);
        QVERIFY_THROWS_EXCEPTION(quillora::MupdfError, doc.page_size(3));
        QVERIFY_THROWS_EXCEPTION(quillora::MupdfError, doc.render_page(-1, 1.0));
        // At scale 1.0 the image is one pixel per point and has no alpha channel; the white
        // background shows at the lower right corner.
        const quillora::RenderedPage page = doc.render_page(0, 1.0);
        QVERIFY(!page.image.hasAlphaChannel());
        QCOMPARE(page.image.size(), QSize(595, 842));
        QCOMPARE(page.image.pixelColor(590, 830), QColor(Qt::white));
        // Text drawn in black: some pixels of the title line are dark, and
        // every pixel is opaque.
        bool dark = false;
        for (int x = 72; x < 300 && !dark; ++x)
            dark = qGray(page.image.pixel(x, 842 - 720 - 5)) < 64;
        QVERIFY(dark);
        const QImage argb = page.image.convertToFormat(QImage::Format_ARGB32);
        // Every seventh pixel in each direction is checked for full opacity after conversion to
        // ARGB32.
        for (int y = 0; y < argb.height(); y += 7)
            for (int x = 0; x < argb.width(); x += 7)
                QCOMPARE(qAlpha(argb.pixel(x, y)), 255);
    }
};

QTEST_MAIN(TestPositionSelector)
#include "test_position_selector.moc"
