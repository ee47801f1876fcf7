/*
 * Shortens a button's caption for display only. DisplayedText computes the cut text, paintEvent
 * draws it in place of the real one, and the tooltip is renewed when the caption, size, font or
 * style changes.
 */
#include "orvanta/console/elided_button.h"

#include <QEvent>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace orvanta {
namespace {

// Room kept free at each side of the caption, so that it never touches the frame.
constexpr int kSidePadding = 1;

}  // namespace

void TElidedButton::SetCaption(const QString& caption) {
    // setText() alone would leave the previous caption's tooltip standing.
    setText(caption);
    UpdateToolTip();
}

QString TElidedButton::DisplayedText() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const int room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width() - 2 * kSidePadding;
    // A contents width of 80 leaves 78 for the text; on a very narrow button the room could turn
    // negative, hence the floor of 0.
    return fontMetrics().elidedText(text(), Qt::ElideRight, qMax(room, 0));
}

void TElidedButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = DisplayedText();
    painter.drawControl(QStyle::CE_PushButton, option);
}

void TElidedButton::resizeEvent(QResizeEvent* event) {
    QPushButton::resizeEvent(event);
    UpdateToolTip();
}

void TElidedButton::changeEvent(QEvent* event) {
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) UpdateToolTip();
}

// An empty string removes the tooltip once the whole caption fits.
void TElidedButton::UpdateToolTip() { setToolTip(DisplayedText() == text() ? QString() : text()); }

}  // namespace orvanta
