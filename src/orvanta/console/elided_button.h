// A push button for a caption the operator chose (a quick slot's name), which may be
// wider than the button. A centred caption wider than its button loses both ends; this
// one is shown cut at its end with "…" and whole as the button's tooltip. text() stays
// the whole caption.
#pragma once

#include <QPushButton>

namespace orvanta {

class TElidedButton final : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

    // The caption and, when it does not fit, its tooltip.
    void SetCaption(const QString& caption);
    // What the button shows: the caption, or its start followed by "…".
    QString DisplayedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void UpdateToolTip();
};

}  // namespace orvanta
