// The emoji decision, the fallback tags and the emoji font.
#include "compat.h"
#include "emoji_text.h"
#include "quillora_gui_test_main.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <stdexcept>

using namespace quillora;

namespace {

// The pen includes the U+FE0F variation selector, which is part of its key in the fallback table.
const char* const PEN = "\u270D\uFE0F";
const char* const PAGE = "\U0001F4C4";

// Replaces the version source with a fixed answer; nullopt stands for a version that could not be
// read.
void use_version(std::optional<std::string> version) {
    compat_detail::set_version_source([version] { return version; });
}

// True when some pixel is clearly coloured and not the background: a colour
// emoji leaves such pixels, a black glyph on white does not.
bool has_coloured_pixels(const QImage& image) {
    // A pixel's spread is its largest channel minus its smallest. Black, white and anti-aliased
    // grey stay near 0, while for example (200, 30, 40) gives 170, over the limit of 80.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int spread = std::max({c.red(), c.green(), c.blue()}) -
                               std::min({c.red(), c.green(), c.blue()});
            if (spread > 80)
                return true;
        }
    return false;
}

} // namespace

class CompatTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Restores the default source so later tests see the running Qt version again.
    void cleanup() { compat_detail::set_version_source(nullptr); }

    // Only digits are accepted, with "major.minor" at the least. "8" and "8.6b1" fail, and "8.10"
    // passes because 10 is compared to 6 as a number, not as text.
    void version_threshold_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<bool>("capable");
        QTest::newRow("8.6 exactly") << "8.6" << false << true;
        QTest::newRow("8.5") << "8.5" << false << false;
        QTest::newRow("9.0") << "9.0" << false << true;
        QTest::newRow("patch level") << "8.6.13" << false << true;
        QTest::newRow("minor above") << "8.10" << false << true;
        QTest::newRow("major only") << "8" << false << false;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("garbage") << "eight.six" << false << false;
        QTest::newRow("suffix") << "8.6b1" << false << false;
        QTest::newRow("unreadable") << "" << true << false;
    }
    void version_threshold() {
        QFETCH(QString, version);
        QFETCH(bool, unreadable);
        QFETCH(bool, capable);
        // The unreadable row passes nullopt, which is kept distinct from an empty string; both
        // give false.
        const auto v = unreadable ? std::nullopt : std::optional(version.toStdString());
        QCOMPARE(compat_detail::version_at_least(v, 8, 6), capable);
    }

    void qt_versions_against_the_emoji_threshold() {
        using compat_detail::EMOJI_MIN_MAJOR;
        using compat_detail::EMOJI_MIN_MINOR;
        // The emoji threshold falls between 5.15.2 and 6.0.
        QVERIFY(compat_detail::version_at_least("6.4.2", EMOJI_MIN_MAJOR, EMOJI_MIN_MINOR));
        QVERIFY(compat_detail::version_at_least("6.0", EMOJI_MIN_MAJOR, EMOJI_MIN_MINOR));
        QVERIFY(!compat_detail::version_at_least("5.15.2", EMOJI_MIN_MAJOR, EMOJI_MIN_MINOR));
    }

    void running_qt_is_capable() {
        compat_detail::set_version_source(nullptr);
        QVERIFY(supports_emoji());
        QCOMPARE(emoji(PEN), std::string(PEN));
    }

    void version_is_read_once() {
        int reads = 0;
        // The counter shows that the answer is cached after the first read, across supports_emoji,
        // emoji and emoji_font alike.
        compat_detail::set_version_source([&reads]() -> std::optional<std::string> {
            ++reads;
            return "9.0";
        });
        for (int i = 0; i < 5; ++i) {
            QVERIFY(supports_emoji());
            (void)emoji(PAGE);
            (void)emoji_font(12);
        }
        QCOMPARE(reads, 1);
    }

    void failing_version_source_means_not_capable() {
        int reads = 0;
        // A throwing source counts as not capable. That answer is cached too, so the source is
        // called only once.
        compat_detail::set_version_source([&reads]() -> std::optional<std::string> {
            ++reads;
            throw std::runtime_error("no version");
        });
        QVERIFY(!supports_emoji());
        QVERIFY(!supports_emoji());
        QCOMPARE(reads, 1);
        QCOMPARE(emoji(PAGE), std::string("[D]"));
    }

    void not_capable_gives_tags() {
        use_version("5.15.2");  // older than the first Qt that draws colour emoji
        QCOMPARE(emoji(PAGE), std::string("[D]"));
        QCOMPARE(emoji(PEN), std::string("[S]"));
        // Without U+FE0F the bare pen is not a table key, so it comes back unchanged even when
        // tags are in use.
        QCOMPARE(emoji("\u270D"), std::string("\u270D"));  // without U+FE0F: not a key
        // A given fallback replaces the tag, even an empty one.
        QCOMPARE(emoji(PAGE, ""), std::string());
        QCOMPARE(emoji(PAGE, "(pdf)"), std::string("(pdf)"));
        QCOMPARE(emoji("x"), std::string("x"));
        // Without emoji support the emoji font falls back to Helvetica at the same size.
        QVERIFY(emoji_font(12) == (FontDescription{"Helvetica", 12, false}));
    }

    void capable_gives_emoji() {
        use_version("6.0");
        // When capable, the fallback argument is ignored and the emoji itself is returned.
        QCOMPARE(emoji(PAGE, "anything"), std::string(PAGE));
        QCOMPARE(emoji(PAGE, ""), std::string(PAGE));
        QVERIFY(emoji_font(18) == (FontDescription{"Apple Color Emoji", 18, false}));
    }

    void fallback_table_is_exact() {
        const std::map<std::string, std::string, std::less<>> expected = {
            {"\u270D\uFE0F", "[S]"}, {"\U0001F310", "[~]"}, {"\U0001F4C4", "[D]"},
            {"\U0001F510", "[K]"},   {"\U0001F4CD", "[P]"}, {"\U0001F550", "[T]"},
            {"\u2705", "[OK]"}};
        // Requires exact equality, so any added, removed or retagged entry fails the test.
        QVERIFY(_EMOJI_FALLBACKS == expected);
    }

    void emoji_family_draws_in_colour() {
        install_emoji_font_substitution();
        // The check is on the family Qt resolved after substitution. Without a colour emoji font
        // the test skips instead of failing.
        const QFontInfo info(make_qfont(emoji_font(18)));
        if (!info.family().contains("Emoji"))
            QSKIP("no colour emoji font installed");
        QImage image(64, 40, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            painter.setFont(make_qfont(emoji_font(18)));
            // The pen is black, so coloured pixels can only come from a colour glyph.
            painter.setPen(Qt::black);
            painter.drawText(image.rect(), Qt::AlignCenter, QString::fromUtf8(PAGE));
        }
        QVERIFY(has_coloured_pixels(image));
    }

    // U+270D is also in ordinary text fonts; mixed text must still take the
    // emoji from the colour font.
    void pen_in_mixed_text_draws_in_colour() {
        install_emoji_font_substitution();
        if (!QFontInfo(make_qfont(emoji_font(18))).family().contains("Emoji"))
            QSKIP("no colour emoji font installed");
        QImage image(300, 50, QImage::Format_RGB32);
        image.fill(Qt::white);
        {
            QPainter painter(&image);
            // The text mixes the pen with plain words in the heading font. The pen must still be
            // drawn from the colour font rather than the text font.
            draw_emoji_text(painter, image.rect(), Qt::AlignLeft | Qt::AlignVCenter,
                            QString::fromUtf8(PEN) + " Quillora", make_qfont(get_font("heading")),
                            Qt::black);
        }
        QVERIFY(has_coloured_pixels(image));
        // Measuring the same mixed text has to give a positive width.
        QVERIFY(emoji_text_width(QString::fromUtf8(PEN) + " Quillora",
                                 make_qfont(get_font("heading"))) > 0);
    }
};

QUILLORA_GUI_TEST_MAIN(CompatTest)
#include "test_compat.moc"
