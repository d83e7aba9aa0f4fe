// Emoji runs kept for the next start: a later start draws the same pixels
// from the cache file without laying out or drawing a run, and a cache file
// that is damaged or was written for another font is not used.
#include "compat.h"
#include "emoji_run_store.h"
#include "emoji_text.h"
#include "quillora_gui_test_main.h"

#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quillora;

namespace {

// Mixes emoji, with and without variation selectors, and plain text, so one line holds several
// runs.
const QString LINE = QStringLiteral("\u270D\uFE0F Quillora \U0001F4C4 \U0001F512");

QImage picture_of(const QString& text) {
    // Renders the label at its size hint onto white, so two renders of the same text can be
    // compared pixel for pixel.
    EmojiLabel label(text);
    label.resize(label.sizeHint());
    QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    label.render(&image);
    return image;
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    // Gives an empty array when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The store compares this value with the one saved in the file; a different value means the file
// is not used.
std::function<QByteArray()> fingerprint(const QByteArray& value) {
    return [value] { return value; };
}

void write_all(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class EmojiRunsTest : public QObject {
    Q_OBJECT

    QTemporaryDir cache_home_;

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(cache_home_.isValid());
        // Points XDG_CACHE_HOME at the temp directory so, where Qt follows XDG, CacheLocation and
        // the runs file land there. The restart then picks up that location.
        qputenv("XDG_CACHE_HOME", cache_home_.path().toUtf8());
        emoji_text_detail::restart_emoji_runs();
    }

    void a_later_start_draws_the_same_pixels_from_the_cache() {
        if (!supports_emoji())
            QSKIP("toolkit without colour emoji");
        const QImage first = picture_of(LINE);
        QVERIFY(emoji_text_detail::run_renders() > 0);
        // Writes the runs drawn by the first picture to the cache file.
        QVERIFY(save_emoji_runs());

        // Acts as a new start. The counters are snapshotted so the second picture can be shown to
        // add no layout or render.
        emoji_text_detail::restart_emoji_runs();
        const std::size_t layouts = emoji_text_detail::run_layouts();
        const std::size_t renders = emoji_text_detail::run_renders();
        const QImage second = picture_of(LINE);
        QVERIFY(emoji_text_detail::stored_emoji_runs() > 0);
        QCOMPARE(emoji_text_detail::run_layouts(), layouts);
        QCOMPARE(emoji_text_detail::run_renders(), renders);
        QCOMPARE(second, first);

        // Nothing new was drawn: the file is not written again.
        const QString path =
            QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/emoji-runs";
        QFile::remove(path);
        QVERIFY(save_emoji_runs());
        // No new runs since the load, so save succeeds without recreating the removed file.
        QVERIFY(!QFile::exists(path));

        // A text not seen before is laid out, drawn, and kept.
        (void)picture_of(QStringLiteral("\U0001F4CD"));
        // Exactly one new layout, for the one unseen text.
        QCOMPARE(emoji_text_detail::run_layouts(), layouts + 1);
        QVERIFY(save_emoji_runs());
        QVERIFY(QFile::exists(path));
    }

    void a_damaged_or_foreign_cache_file_is_not_used() {
        QTemporaryDir dir;
        const QString path = dir.filePath("runs");
        {
            EmojiRunStore store(path, fingerprint("font A"));
            // One metrics entry and one image entry, so a good reload reports 2.
            store.add_metrics("run", {12.5, 10, 3});
            QImage image(4, 3, QImage::Format_ARGB32_Premultiplied);
            image.fill(QColor(200, 30, 40));
            // The device pixel ratio must survive saving; it is checked after reload.
            image.setDevicePixelRatio(2);
            store.add_image("run|2", {image, QPoint(-3, -9)});
            QVERIFY(store.save());
        }
        {
            const EmojiRunStore store(path, fingerprint("font A"));
            QCOMPARE(store.loaded(), 2);
            QCOMPARE(store.metrics("run")->width, 12.5);
            const auto image = store.image("run|2");
            QVERIFY(image);
            QCOMPARE(image->offset, QPoint(-3, -9));
            QCOMPARE(image->image.devicePixelRatio(), 2.0);
            // (3, 2) is the last pixel of the 4 by 3 image.
            QCOMPARE(image->image.pixelColor(3, 2), QColor(200, 30, 40));
        }
        const QByteArray good = read_all(path);

        struct Case {
            const char* name;
            QByteArray bytes;
            QByteArray fingerprint;
        };
        QByteArray flipped_size = good;
        // The image's width, right after its key and offset: a size that no
        // longer matches its pixels.
        const qsizetype width_at = good.lastIndexOf(QByteArray::fromHex("fffffffd fffffff7")) + 8;
        // lastIndexOf returns -1 when the pattern is missing, giving 7, so this check fails unless
        // the pattern was found.
        QVERIFY(width_at > 8);
        // Changes one byte inside the stored width, so the size no longer matches the pixel data
        // that follows.
        flipped_size[width_at + 3] = 9;
        // Each case must be rejected as a whole: nothing loaded, not even the entries before the
        // damage.
        const Case cases[] = {
            {"another font", good, "font B"},
            {"cut short", good.left(good.size() - 5), "font A"},
            {"cut after the header", good.left(20), "font A"},
            {"trailing bytes", good + "x", "font A"},
            {"not ours", QByteArray("%PDF-1.7\n") + good, "font A"},
            {"image size off", flipped_size, "font A"},
            {"empty", QByteArray(), "font A"},
        };
        for (const Case& c : cases) {
            write_all(path, c.bytes);
            EmojiRunStore store(path, fingerprint(c.fingerprint));
            QVERIFY2(store.loaded() == 0, c.name);
            QVERIFY2(!store.metrics("run") && !store.image("run|2"), c.name);
            // Still usable: it replaces the file with its own runs.
            store.add_metrics("run", {1, 1, 1});
            QVERIFY2(store.save(), c.name);
            QVERIFY2(EmojiRunStore(path, fingerprint(c.fingerprint)).loaded() == 1, c.name);
        }
    }
};

QUILLORA_GUI_TEST_MAIN(EmojiRunsTest)
#include "test_emoji_runs.moc"
