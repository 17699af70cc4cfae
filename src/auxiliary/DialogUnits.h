#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class QWidget;

// The dialog templates are drawn in dialog units: a quarter of the font's average character
// width across, an eighth of its height down. This turns them into pixels for one font.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    int x(int units) const { return (units * m_baseX + 2) / 4; }
    int y(int units) const { return (units * m_baseY + 4) / 8; }
    QRect rect(int left, int top, int width, int height) const {
        return QRect(x(left), y(top), x(width), y(height));
    }
    QSize size(int width, int height) const { return QSize(x(width), y(height)); }

    // The templates were drawn for one font; another font or scale can need more room for a
    // text than its control was given. Every visible label, check box and button of window
    // that is too small for its text grows to the right and down from where the template put
    // it, and a fixed-size window grows with whatever now reaches past its edge.
    void WidenToFit(QWidget* window) const;
    // The size a text control needs to show its whole text; invalid for other controls.
    static QSize TextRoom(const QWidget* control);

  private:
    int m_baseX = 6;
    int m_baseY = 13;
};
