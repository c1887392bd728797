/*
 * Drops a value change that leaves the thumb's rectangle as it was last painted; thumb() asks the
 * style for that rectangle at the current value.
 */
#include "TDBGridScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace ui {

void ThumbScrollBar::sliderChange(SliderChange change)
{
    // Before the first paint painted_ is invalid, so the change goes through.
    if (change == SliderValueChange && painted_.isValid() && thumb() == painted_)
        return;
    QScrollBar::sliderChange(change);
}

void ThumbScrollBar::paintEvent(QPaintEvent* e)
{
    painted_ = thumb();
    QScrollBar::paintEvent(e);
}

QRect ThumbScrollBar::thumb() const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
}
} // namespace ui
