#include "emoji_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextLayout>

#include <cmath>

namespace quillora {

namespace {

const QString EMOJI_FAMILY = QStringLiteral("Apple Color Emoji");

// One laid-out line with the emoji runs switched to the emoji family.
void lay_out(QTextLayout& layout, const QString& text) {
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat emoji_format;
    emoji_format.setFontFamilies(QStringList{EMOJI_FAMILY});
    const auto* data = text.constData();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size;) {
        char32_t cp = data[i].unicode();
        qsizetype len = 1;
        if (data[i].isHighSurrogate() && i + 1 < size && data[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(data[i], data[i + 1]);
            len = 2;
        }
        if (is_emoji_code_point(cp)) {
            if (!formats.isEmpty() && formats.back().start + formats.back().length == i)
                formats.back().length += len;
            else
                formats.append({static_cast<int>(i), static_cast<int>(len), emoji_format});
        }
        i += len;
    }
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid())
        line.setLineWidth(1e6);
    layout.endLayout();
}

} // namespace

bool is_emoji_code_point(char32_t cp) {
    return cp == 0xFE0F || cp == 0x200D || (cp >= 0x2600 && cp <= 0x27BF) ||
           (cp >= 0x1F000 && cp <= 0x1FAFF);
}

int emoji_text_width(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    lay_out(layout, text);
    if (layout.lineCount() == 0)
        return 0;
    return static_cast<int>(std::ceil(layout.lineAt(0).naturalTextWidth()));
}

void draw_emoji_text(QPainter& painter, const QRect& rect, Qt::Alignment alignment,
                     const QString& text, const QFont& font, const QColor& color) {
    QTextLayout layout(text, font);
    lay_out(layout, text);
    if (layout.lineCount() == 0)
        return;
    const QTextLine line = layout.lineAt(0);
    const qreal width = line.naturalTextWidth();
    const qreal height = line.height();
    qreal x = rect.left();
    if (alignment & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - width) / 2;
    else if (alignment & Qt::AlignRight)
        x = rect.right() + 1 - width;
    qreal y = rect.top();
    if (alignment & Qt::AlignVCenter)
        y = rect.top() + (rect.height() - height) / 2;
    else if (alignment & Qt::AlignBottom)
        y = rect.bottom() + 1 - height;
    painter.save();
    painter.setPen(color);
    layout.draw(&painter, QPointF(std::round(x), std::round(y)));
    painter.restore();
}

int EmojiWidthCache::extra(const QString& text, const QFont& font) {
    if (extra_ < 0 || text != text_ || font != font_) {
        text_ = text;
        font_ = font;
        extra_ = std::max(0, emoji_text_width(text, font) - QFontMetrics(font).horizontalAdvance(text));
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

QSize EmojiLabel::minimumSizeHint() const { return sizeHint(); }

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

} // namespace quillora
