#pragma once

#include <QScrollBar>

namespace ui {

// The grid's scroll bar maps the current row's place in the key range to a
// thousand steps; most moves of the row change its value without moving the
// thumb by a pixel. It repaints only when the thumb (or anything else it
// draws) would look different.
class ThumbScrollBar final : public QScrollBar {
public:
    ThumbScrollBar(Qt::Orientation o, QWidget* parent) : QScrollBar(o, parent) {}

protected:
    void sliderChange(SliderChange change) override;

    void paintEvent(QPaintEvent* e) override;

private:
    QRect thumb() const;

    QRect painted_;
};

} // namespace ui
