// Widgets whose text mixes emoji and words. Qt 6.4 draws an emoji from the
// text font whenever that font has a glyph for it (U+270D is in DejaVu Sans,
// drawn in black), so these widgets draw the emoji runs of their text in the
// emoji font and the rest in their own font. text() stays the plain text.
#pragma once

#include <QLabel>
#include <QPushButton>

class QPainter;

namespace quillora {

/// Draws one line of `text` inside `rect`, emoji runs in the emoji font.
void draw_emoji_text(QPainter& painter, const QRect& rect, Qt::Alignment alignment,
                     const QString& text, const QFont& font, const QColor& color);

/// Width of `text` as draw_emoji_text draws it.
int emoji_text_width(const QString& text, const QFont& font);

/// True for the code points drawn from the emoji font.
bool is_emoji_code_point(char32_t code_point);

/// What the emoji font adds to the width of a text over its own font's
/// width, remembered for the last text and font asked about: laying out
/// colour emoji decodes their images, and layouts ask for size hints often.
class EmojiWidthCache {
  public:
    int extra(const QString& text, const QFont& font);

  private:
    QString text_;
    QFont font_;
    int extra_ = -1;
};

class EmojiLabel : public QLabel {
  public:
    explicit EmojiLabel(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    mutable EmojiWidthCache width_;
};

class EmojiButton : public QPushButton {
  public:
    explicit EmojiButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    mutable EmojiWidthCache width_;
};

} // namespace quillora
