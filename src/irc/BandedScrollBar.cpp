/*
 * Draws the scroll bar by repeating one complete style drawing per band, each clipped to that
 * band, so no single fill is taller than kMaxBandHeight.
 */
#include "irc/BandedScrollBar.h"

#include <QCursor>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

BandedScrollBar::BandedScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

void BandedScrollBar::ForEachBand(const QRect& area,
                                  const std::function<void(const QRect&)>& paintBand) {
    // For an area from row 0 to row 149, the bands are rows 0–63, 64–127 and 128–149, the last one
    // 22 rows high.
    for (int top = area.top(); top <= area.bottom(); top += kMaxBandHeight)
        paintBand(QRect(area.left(), top, area.width(),
                        std::min(kMaxBandHeight, area.bottom() + 1 - top)));
}

void BandedScrollBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Each band draws the whole control; the clip keeps only the band's rows.
    option.subControls = QStyle::SC_All;
    // The pressed and hovered parts as QScrollBar shows them (its own record is private).
    if (isSliderDown()) {
        option.activeSubControls = QStyle::SC_ScrollBarSlider;
        option.state |= QStyle::State_Sunken;
    } else if (underMouse()) {
        option.activeSubControls = style()->hitTestComplexControl(
            QStyle::CC_ScrollBar, &option, mapFromGlobal(QCursor::pos()), this);
    }
    // The pressed and hovered state is set once above, so every band draws the control in the same
    // state.
    ForEachBand(event->rect(), [&](const QRect& band) {
        painter.setClipRect(band);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
    });
}
