// The row of numbered circles with captions that shows how far the user has
// got: a step is lit when its index is at most the current one.
#pragma once

#include <QFrame>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;

namespace quillora {

/// The 32 x 32 drawing area of one step: a filled circle and its number.
class StepCircle : public QWidget {
  public:
    StepCircle(int number, bool lit, QWidget* parent = nullptr);

    void set_lit(bool lit);
    bool lit() const { return lit_; }
    int number() const { return number_; }
    /// Circle fill: primary when lit, border otherwise.
    QColor fill_color() const;
    /// Number colour: text_light when lit, text_muted otherwise.
    QColor number_color() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int number_;
    bool lit_;
};

class StepIndicator : public QFrame {
  public:
    struct StepColumn {
        StepCircle* canvas;
        QLabel* label;
        std::string key;
    };

    StepIndicator(QWidget* parent, std::vector<std::string> step_keys, int current = 0);

    /// Stores `step` and redraws every column in the colours and caption
    /// styles of its state; caption texts do not change.
    void set_step(int step);
    /// Looks every caption up again in the current UI language.
    void update_texts();

    const std::vector<std::string> step_keys;
    int current;
    std::vector<StepColumn> step_labels;

  private:
    static std::string _get_step_text(const std::string& key);
    /// The steps' state in words for screen readers.
    void _describe();
};

} // namespace quillora
