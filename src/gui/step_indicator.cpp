/*
 * Builds and updates the row of steps. The constructor lays out one column per key, each a
 * StepCircle above a caption label, and lights every column whose index is at most `current`.
 * set_step changes only the lit state and caption styles, and update_texts changes only the
 * caption texts. Both end in _describe, which rebuilds the screen-reader words from the captions
 * and `current`, so it must run after those are set.
 */
#include "step_indicator.h"

#include "accessible_texts.h"
#include "announce.h"
#include "themes.h"
#include "translations.h"
#include "workflow_logic.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace quillora {

StepCircle::StepCircle(int number, bool lit, QWidget* parent)
    : QWidget(parent), number_(number), lit_(lit) {
    // The fixed 32 x 32 matches the rectangle paintEvent centres the number in and the 28-pixel
    // circle inset by 2 on each side.
    setFixedSize(32, 32);
    setFocusPolicy(Qt::NoFocus);
    set_plain_background(this, COLORS.at("bg_main"));
}

void StepCircle::set_lit(bool lit) {
    lit_ = lit;
    // update() schedules a repaint; without it the circle keeps its old colours until something
    // else repaints it.
    update();
}

QColor StepCircle::fill_color() const { return theme_color(lit_ ? "primary" : "border"); }

QColor StepCircle::number_color() const {
    return theme_color(lit_ ? "text_light" : "text_muted");
}

void StepCircle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), theme_color("bg_main"));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_color());
    // Inset 2 px on each side of the 32 x 32 widget, so the antialiased edge is not clipped.
    painter.drawEllipse(QRectF(2, 2, 28, 28));
    painter.setPen(number_color());
    painter.setFont(make_qfont(get_font("body_bold")));
    painter.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QString::number(number_));
}

StepIndicator::StepIndicator(QWidget* parent, std::vector<std::string> keys, int current_step)
    : QFrame(parent), step_keys(std::move(keys)), current(current_step) {
    setObjectName("step_indicator");
    name_style(this, "TFrame");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (std::size_t i = 0; i < step_keys.size(); ++i) {
        // Example: with current 1 of three keys, columns 0 and 1 are lit and column 2 is not; a
        // negative current lights none.
        const bool lit = static_cast<int>(i) <= current;
        auto* column = new QFrame(this);
        name_style(column, "TFrame");
        auto* stack = new QVBoxLayout(column);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(5);
        auto* canvas = new StepCircle(static_cast<int>(i) + 1, lit, column);
        auto* label = new QLabel(QString::fromStdString(_get_step_text(step_keys[i])), column);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        name_style(label, lit ? "TLabel" : "Muted.TLabel");
        stack->addWidget(canvas, 0, Qt::AlignHCenter);
        stack->addWidget(label, 0, Qt::AlignHCenter);
        // Equal shares of the spare width, each column centred in its share.
        row->addStretch(1);
        row->addWidget(column, 0);
        row->addStretch(1);
        // The key is kept so update_texts can look the caption up again after a language change.
        step_labels.push_back({canvas, label, step_keys[i]});
    }
    _describe();
}

// Lit steps are told by colour alone on screen: screen readers get words.
void StepIndicator::_describe() {
    const int count = static_cast<int>(step_labels.size());
    for (int i = 0; i < count; ++i) {
        const StepColumn& column = step_labels[static_cast<std::size_t>(i)];
        column.label->setAccessibleName(
            QString::fromStdString(step_state_text(i, count, column.label->text().toStdString(), i <= current)));
        name_changed(column.label);
    }
    setAccessibleName(QString::fromStdString(t("a11y_steps_name")));
    // The summary needs the current step's caption, so it is set only when current indexes a
    // column; otherwise the previous description stays.
    if (current >= 0 && current < count)
        setAccessibleDescription(QString::fromStdString(steps_summary_text(
            current, count, step_labels[static_cast<std::size_t>(current)].label->text().toStdString())));
}

void StepIndicator::set_step(int step) {
    current = step;
    for (std::size_t i = 0; i < step_labels.size(); ++i) {
        const bool lit = static_cast<int>(i) <= current;
        step_labels[i].canvas->set_lit(lit);
        name_style(step_labels[i].label, lit ? "TLabel" : "Muted.TLabel");
    }
    _describe();
}

void StepIndicator::update_texts() {
    for (const StepColumn& column : step_labels) {
        const QString text = QString::fromStdString(_get_step_text(column.key));
        column.label->setText(text);
    }
    _describe();
}

std::string StepIndicator::_get_step_text(const std::string& key) {
    // "PDF" and "TSA" are shown as they stand; every other key is translated and stripped of
    // colons.
    if (key == "PDF" || key == "TSA")
        return key;
    return strip_colons(t(key));
}

} // namespace quillora
