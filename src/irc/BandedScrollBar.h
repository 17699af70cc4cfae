#pragma once

#include <QRect>
#include <QScrollBar>

#include <functional>

// A scroll bar that paints itself in horizontal bands of at most kMaxBandHeight rows.
//
// Qt's raster engine hands a fill taller than about a hundred rows to the global thread pool
// and waits for it. On a busy machine that wait lasts as long as the pool thread waits for a
// core, and the game relay, which shares the main thread with painting, stalls with it. Fills
// clipped to shorter bands are done on the painting thread.
class BandedScrollBar : public QScrollBar {
    Q_OBJECT
  public:
    static constexpr int kMaxBandHeight = 64;

    explicit BandedScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Calls paintBand once for each band of area, top to bottom.
    static void ForEachBand(const QRect& area, const std::function<void(const QRect&)>& paintBand);

  protected:
    void paintEvent(QPaintEvent* event) override;
};
