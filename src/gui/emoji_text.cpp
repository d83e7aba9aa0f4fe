#include "emoji_text.h"

#include "emoji_run_store.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace quillora {

namespace {

const QString EMOJI_FAMILY = QStringLiteral("Apple Color Emoji");

std::size_t layouts_made = 0;
std::size_t renders_made = 0;

// One emoji run laid out once, kept for every later measure and draw: the
// layout keeps its shaped glyphs, so drawing it again shapes nothing. A run
// whose size came from the store is laid out only if it must be drawn anew.
struct Run {
    QString key;
    QString text;
    QFont font;
    bool switch_family = false;
    std::unique_ptr<QTextLayout> layout;
    qreal width = 0;  // natural width, trailing spaces left out as QTextLine does
    qreal ascent = 0;
    qreal descent = 0;
};

// A run drawn into a transparent pixmap; `offset` leads from the whole
// pixels of the run's baseline start to the pixmap's top left.
struct Stamp {
    QPixmap pixmap;
    QPoint offset;
};

// Process-wide and never pruned: the window shows a handful of runs.
QHash<QString, std::shared_ptr<Run>>& runs() {
    static QHash<QString, std::shared_ptr<Run>> cache;
    return cache;
}

QHash<QString, Stamp>& stamps() {
    static QHash<QString, Stamp> cache;
    return cache;
}

std::unique_ptr<EmojiRunStore>& store_slot() {
    static std::unique_ptr<EmojiRunStore> store;
    return store;
}

// Runs hold layouts and pixmaps made with the running application's fonts
// and paint devices: they go when it goes (the tests start several
// applications in one process; a later one must not draw with the fonts of
// one gone).
bool forget_registered = false;

void forget_runs() {
    runs().clear();
    stamps().clear();
    store_slot().reset();
    forget_registered = false;
}

void forget_with_application() {
    if (!forget_registered) {
        qAddPostRoutine(forget_runs);
        forget_registered = true;
    }
}

// The runs of earlier starts, read on first use: the fingerprint opens the
// emoji font, but reads none of its glyphs.
EmojiRunStore& store() {
    auto& slot = store_slot();
    if (!slot) {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        if (folder.isEmpty()) {
            slot = std::make_unique<EmojiRunStore>();
        } else {
            slot = std::make_unique<EmojiRunStore>(folder + QStringLiteral("/emoji-runs"), [] {
                QFont emoji_font;
                emoji_font.setFamilies(QStringList{EMOJI_FAMILY});
                return emoji_font_fingerprint(emoji_font);
            });
        }
    }
    return *slot;
}

void lay_out(Run& run) {
    if (run.layout)
        return;
    ++layouts_made;
    run.layout = std::make_unique<QTextLayout>(run.text, run.font);
    run.layout->setCacheEnabled(true);
    if (run.switch_family) {
        QTextCharFormat emoji_format;
        emoji_format.setFontFamilies(QStringList{EMOJI_FAMILY});
        run.layout->setFormats({{0, static_cast<int>(run.text.size()), emoji_format}});
    }
    run.layout->beginLayout();
    QTextLine line = run.layout->createLine();
    if (line.isValid())
        line.setLineWidth(1e6);
    run.layout->endLayout();
}

QString font_key(const QFont& font) {
    return font.toString() + QLatin1Char('|') + font.families().join(QLatin1Char(','));
}

// `text` in `font`; with `switch_family` in the emoji family over `font`'s
// other properties, as a format range of a mixed line sets it.
Run& run_for(const QString& text, const QFont& font, bool switch_family) {
    QString key =
        text + QChar(0x1F) + (switch_family ? QLatin1Char('e') : QLatin1Char('o')) + font_key(font);
    forget_with_application();
    auto& cache = runs();
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return **it;
    auto run = std::make_shared<Run>();
    run->key = key;
    run->text = text;
    run->font = font;
    run->switch_family = switch_family;
    if (const auto stored = store().metrics(key)) {
        run->width = stored->width;
        run->ascent = stored->ascent;
        run->descent = stored->descent;
    } else {
        lay_out(*run);
        if (run->layout->lineCount() > 0) {
            const QTextLine first = run->layout->lineAt(0);
            run->width = first.naturalTextWidth();
            run->ascent = first.ascent();
            run->descent = first.descent();
        }
        store().add_metrics(key, EmojiRunMetrics{run->width, run->ascent, run->descent});
    }
    return **cache.insert(key, std::move(run));
}

// Draws `run` with its baseline starting at `baseline`. The pixmap holds the
// run at the sub-pixel part of that point, so the glyphs land on the same
// device pixels as when drawn straight onto the target.
void draw_run(QPainter& painter, Run& run, QPointF baseline, const QColor& color) {
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatio() : 1.0;
    const QPoint whole(static_cast<int>(std::floor(baseline.x())),
                       static_cast<int>(std::floor(baseline.y())));
    const int fx = static_cast<int>(std::lround((baseline.x() - whole.x()) * 64));
    const int fy = static_cast<int>(std::lround((baseline.y() - whole.y()) * 64));
    // The colour is in the key: a disabled button's pen fades its colour
    // emoji too, and a font without colour glyphs draws in the pen.
    const QString key =
        run.key + QStringLiteral("|%1|%2|%3|%4").arg(dpr).arg(fx).arg(fy).arg(color.rgba());
    forget_with_application();
    auto& cache = stamps();
    auto it = cache.constFind(key);
    if (it == cache.constEnd()) {
        if (auto stored = store().image(key)) {
            it = cache.insert(key,
                              Stamp{QPixmap::fromImage(std::move(stored->image)), stored->offset});
        } else {
            ++renders_made;
            lay_out(run);
            const qreal height = run.ascent + run.descent;
            // Room around the line box: a glyph's image may reach past its advance.
            const int pad = static_cast<int>(std::ceil(height / 2)) + 2;
            const int above = static_cast<int>(std::ceil(run.ascent)) + pad;
            const QSizeF size(std::ceil(run.width) + 2 * pad + 1, std::ceil(height) + 2 * pad + 1);
            QImage image(QSize(static_cast<int>(std::ceil(size.width() * dpr)),
                               static_cast<int>(std::ceil(size.height() * dpr))),
                         QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            image.fill(Qt::transparent);
            {
                QPainter stamp_painter(&image);
                stamp_painter.setPen(color);
                run.layout->draw(&stamp_painter,
                                 QPointF(pad + fx / 64.0, above + fy / 64.0 - run.ascent));
            }
            const QPoint offset(-pad, -above);
            store().add_image(key, EmojiRunImage{image, offset});
            it = cache.insert(key, Stamp{QPixmap::fromImage(std::move(image)), offset});
        }
    }
    painter.drawPixmap(whole + it->offset, it->pixmap);
}

// A line cut into emoji runs (drawn from the emoji font) and the text
// between them (drawn in the line's font).
struct Piece {
    QString text;
    Run* run = nullptr;
    qreal width = 0;
};

struct Line {
    std::vector<Piece> pieces;
    qreal width = 0;
    qreal ascent = 0;
    qreal descent = 0;
};

Line cut(const QString& text, const QFont& font) {
    Line line;
    const QFontMetricsF metrics(font);
    const auto* data = text.constData();
    const qsizetype size = text.size();
    qsizetype start = 0;
    bool in_emoji = false;
    const auto close = [&](qsizetype end) {
        if (end == start)
            return;
        Piece piece;
        piece.text = text.mid(start, end - start);
        if (in_emoji) {
            piece.run = &run_for(piece.text, font, true);
            piece.width = piece.run->width;
            line.ascent = std::max(line.ascent, piece.run->ascent);
            line.descent = std::max(line.descent, piece.run->descent);
        } else {
            piece.width = metrics.horizontalAdvance(piece.text);
            line.ascent = std::max(line.ascent, metrics.ascent());
            line.descent = std::max(line.descent, metrics.descent());
        }
        line.pieces.push_back(std::move(piece));
        start = end;
    };
    for (qsizetype i = 0; i < size;) {
        char32_t cp = data[i].unicode();
        qsizetype len = 1;
        if (data[i].isHighSurrogate() && i + 1 < size && data[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(data[i], data[i + 1]);
            len = 2;
        }
        const bool emoji = is_emoji_code_point(cp);
        if (emoji != in_emoji) {
            close(i);
            in_emoji = emoji;
        }
        i += len;
    }
    close(size);
    if (line.pieces.empty()) {
        line.ascent = metrics.ascent();
        line.descent = metrics.descent();
    }
    for (const Piece& piece : line.pieces)
        line.width += piece.width;
    // A line's natural width leaves out its trailing spaces.
    if (!line.pieces.empty() && !line.pieces.back().run) {
        const QString& last = line.pieces.back().text;
        qsizetype kept = last.size();
        while (kept > 0 && last.at(kept - 1).isSpace())
            --kept;
        if (kept < last.size())
            line.width -= line.pieces.back().width - metrics.horizontalAdvance(last.left(kept));
    }
    return line;
}

} // namespace

bool is_emoji_code_point(char32_t cp) {
    return cp == 0xFE0F || cp == 0x200D || (cp >= 0x2600 && cp <= 0x27BF) ||
           (cp >= 0x1F000 && cp <= 0x1FAFF);
}

int emoji_text_width(const QString& text, const QFont& font) {
    return static_cast<int>(std::ceil(cut(text, font).width));
}

void draw_emoji_text(QPainter& painter, const QRect& rect, Qt::Alignment alignment,
                     const QString& text, const QFont& font, const QColor& color) {
    const Line line = cut(text, font);
    const qreal height = line.ascent + line.descent;
    qreal x = rect.left();
    if (alignment & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - line.width) / 2;
    else if (alignment & Qt::AlignRight)
        x = rect.right() + 1 - line.width;
    qreal y = rect.top();
    if (alignment & Qt::AlignVCenter)
        y = rect.top() + (rect.height() - height) / 2;
    else if (alignment & Qt::AlignBottom)
        y = rect.bottom() + 1 - height;
    QPointF at(std::round(x), std::round(y) + line.ascent);
    painter.save();
    painter.setPen(color);
    painter.setFont(font);
    for (const Piece& piece : line.pieces) {
        if (piece.run)
            draw_run(painter, *piece.run, at, color);
        else
            painter.drawText(at, piece.text);
        at.rx() += piece.width;
    }
    painter.restore();
}

int EmojiWidthCache::extra(const QString& text, const QFont& font) {
    if (extra_ < 0 || text != text_ || font != font_) {
        text_ = text;
        font_ = font;
        extra_ =
            std::max(0, emoji_text_width(text, font) - QFontMetrics(font).horizontalAdvance(text));
    }
    return extra_;
}

EmojiLabel::EmojiLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
}

QSize EmojiLabel::sizeHint() const {
    const QSize base = QLabel::sizeHint();
    return {base.width() + width_.extra(text(), font()), base.height()};
}

QSize EmojiLabel::minimumSizeHint() const {
    return sizeHint();
}

void EmojiLabel::paintEvent(QPaintEvent* event) {
    // The frame and the style-sheet background come from QFrame; only the
    // text is ours.
    QFrame::paintEvent(event);
    QPainter painter(this);
    const int m = margin();
    const QRect area = contentsRect().adjusted(m, m, -m, -m);
    Qt::Alignment align = alignment();
    draw_emoji_text(painter, area, align, text(), font(), palette().color(foregroundRole()));
}

namespace {

// What EmojiIconLabel draws itself; anything else is QLabel's.
bool plain_one_line(const QLabel& label) {
    return !label.text().isEmpty() && label.indent() < 0 && label.frameWidth() == 0 &&
           !label.wordWrap();
}

} // namespace

EmojiIconLabel::EmojiIconLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
}

QSize EmojiIconLabel::sizeHint() const {
    if (!plain_one_line(*this))
        return QLabel::sizeHint();
    // QLabel's size for one line: the line's box, its margin, the contents
    // margins (style-sheet padding), at least the minimum size.
    const Run& run = run_for(text(), font(), false);
    const QSize box = QRectF(0, 0, run.width, run.ascent + run.descent).toAlignedRect().size();
    const QMargins margins = contentsMargins();
    const int m = 2 * margin();
    return QSize(box.width() + m + margins.left() + margins.right(),
                 box.height() + m + margins.top() + margins.bottom())
        .expandedTo(minimumSize());
}

QSize EmojiIconLabel::minimumSizeHint() const {
    return plain_one_line(*this) ? sizeHint() : QLabel::minimumSizeHint();
}

void EmojiIconLabel::paintEvent(QPaintEvent* event) {
    if (!plain_one_line(*this)) {
        QLabel::paintEvent(event);
        return;
    }
    QFrame::paintEvent(event);
    QPainter painter(this);
    const int m = margin();
    const QRect area = contentsRect().adjusted(m, m, -m, -m);
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    Run& run = run_for(text(), font(), false);
    // Placed as QPainter::drawText(rect, flags, text) places a line.
    const qreal height = run.ascent + run.descent;
    qreal x = area.x();
    if (align & Qt::AlignRight)
        x += area.width() - run.width;
    else if (align & Qt::AlignHCenter)
        x += (area.width() - run.width) / 2;
    qreal y = area.y();
    if (align & Qt::AlignBottom)
        y += area.height() - height;
    else if (align & Qt::AlignVCenter)
        y += (area.height() - height) / 2;
    draw_run(painter, run, QPointF(x, y + run.ascent), palette().color(foregroundRole()));
}

EmojiButton::EmojiButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

QSize EmojiButton::sizeHint() const {
    const QSize base = QPushButton::sizeHint();
    return {base.width() + width_.extra(text(), font()), base.height()};
}

void EmojiButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString label = option.text;
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    draw_emoji_text(painter, area, Qt::AlignCenter, label, font(),
                    palette().color(QPalette::ButtonText));
}

bool save_emoji_runs() {
    return store().save();
}

namespace emoji_text_detail {

void restart_emoji_runs() { forget_runs(); }

int stored_emoji_runs() {
    return store().loaded();
}

std::size_t run_layouts() {
    return layouts_made;
}
std::size_t run_renders() {
    return renders_made;
}

} // namespace emoji_text_detail

} // namespace quillora
