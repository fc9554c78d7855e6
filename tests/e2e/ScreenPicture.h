#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>

// A screenshot read the way an eye reads it, for what the windows do not tell: where the network
// rows of the open menu are, which of them carries the check mark, the colour of the header's
// dot, and where a dialog's push buttons sit. Rectangles and points are in screen coordinates.
class ScreenPicture
{
public:
    enum class Dot { None, Green, Orange, Red };

    explicit ScreenPicture(const QImage &screen);

    bool isNull() const { return m_screen.isNull(); }
    // The vertical centres of the network rows, top to bottom: every row ends with its signal
    // picture at the right edge, which no other item of the menu has.
    QList<int> menuRows(const QRect &menu) const;
    // The indexes (into rows) of the rows with a mark in the check column.
    QList<int> checkedRows(const QRect &menu, const QList<int> &rows) const;
    Dot headerDot(const QRect &menu) const;
    // The index (into rows) of the one highlighted row, -1 when none (or more than one) is.
    int highlightedRow(const QRect &menu, const QList<int> &rows) const;
    // The centres of the push buttons along the bottom of a dialog, left to right, found by
    // their frames' upright edges.
    QList<QPoint> dialogButtons(const QRect &dialog) const;

private:
    int gray(int x, int y) const;

    QImage m_screen;
};
