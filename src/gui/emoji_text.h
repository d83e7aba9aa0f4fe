// Widgets whose text mixes emoji and words. Qt 6.4 draws an emoji from the
// text font whenever that font has a glyph for it (U+270D is in DejaVu Sans,
// drawn in black), so these widgets draw the emoji runs of their text in the
// emoji font and the rest in their own font. text() stays the plain text.
//
// Every emoji run is laid out once per font and drawn once per device pixel
// ratio into a pixmap that later paints reuse: Qt decodes a colour emoji's
// image again for each advance, bearing and paint it is asked for. Sizes and
// pixmaps are also kept in a cache file for the next start.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <cstddef>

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
/// width, remembered for the last text and font asked about: layouts ask
/// for size hints often.
class EmojiWidthCache {
  public:
    int extra(const QString& text, const QFont& font);

  private:
    QString text_;
    QFont font_;
    int extra_ = -1;
};

/// A label with words and emoji: the emoji runs drawn from the emoji font,
/// the words in the label's font.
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

/// A one-line label whose own font is the emoji font (set by a style sheet,
/// say): sized and drawn exactly as a QLabel without frame, indent or word
/// wrap draws its text, from the shared emoji runs.
class EmojiIconLabel : public QLabel {
  public:
    explicit EmojiIconLabel(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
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

/// Keeps the emoji runs measured and drawn so far for later starts (see
/// emoji_run_store.h): written only when there are new ones. False when the
/// cache file could not be written, which costs only speed.
bool save_emoji_runs();

namespace emoji_text_detail {

/// How often an emoji run has been laid out (shaped) and drawn into a
/// pixmap since the process started: each distinct run once per font, and
/// once per font, device pixel ratio, sub-pixel position and colour.
std::size_t run_layouts();
std::size_t run_renders();

/// Forgets every run in memory and reads the cache file again on next use,
/// as a new process would.
void restart_emoji_runs();

/// How many entries the cache file held when it was read.
int stored_emoji_runs();

} // namespace emoji_text_detail

} // namespace quillora
