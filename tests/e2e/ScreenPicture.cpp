#include "e2e/ScreenPicture.h"

#include <QColor>
#include <QHash>

#include <algorithm>
#include <cstdlib>

namespace {
// How far from the background a pixel has to be to count as drawn.
constexpr int kInk = 35;
// The header item's height: the status view is at least this tall, rows start below it.
constexpr int kHeaderHeight = 26;
constexpr int kRowHeight = 26;
} // namespace

ScreenPicture::ScreenPicture(const QImage &screen)
    : m_screen(screen.convertToFormat(QImage::Format_RGB32))
{ }

int ScreenPicture::gray(int x, int y) const
{
    if (!m_screen.valid(x, y))
        return -1000;
    return qGray(m_screen.pixel(x, y));
}

QList<int> ScreenPicture::menuRows(const QRect &menu) const
{
    // The signal picture's column; its background is the colour seen most there.
    const int left = menu.right() - 34;
    const int right = menu.right() - 6;
    const int top = menu.top() + 1 + kHeaderHeight;
    QHash<int, int> seen;
    for (int y = top; y < menu.bottom(); ++y)
        for (int x = left; x <= right; ++x)
            ++seen[gray(x, y)];
    int background = 0;
    int most = -1;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }

    QList<int> centres;
    int runStart = -1;
    for (int y = top; y <= menu.bottom(); ++y) {
        bool inked = false;
        for (int x = left; x <= right && !inked && y < menu.bottom(); ++x)
            inked = std::abs(gray(x, y) - background) > kInk;
        if (inked && runStart < 0) {
            runStart = y;
        } else if (!inked && runStart >= 0) {
            // A separator is a thin line; a signal picture is several pixels tall.
            const int height = y - runStart;
            if (height >= 5 && height <= kRowHeight)
                centres << (runStart + y - 1) / 2;
            runStart = -1;
        }
    }
    return centres;
}

int ScreenPicture::highlightedRow(const QRect &menu, const QList<int> &rows) const
{
    // A highlighted row is filled with the highlight colour, edge to edge: read it above the
    // row's text, where every other row shows the menu's own background.
    QList<int> shades;
    for (const int centre : rows)
        shades << gray(menu.left() + 40, centre - 10);
    QList<int> sorted = shades;
    std::sort(sorted.begin(), sorted.end());
    const int usual = sorted.isEmpty() ? 0 : sorted.at(sorted.size() / 2);
    int found = -1;
    for (qsizetype i = 0; i < shades.size(); ++i) {
        if (std::abs(shades.at(i) - usual) <= kInk)
            continue;
        if (found >= 0)
            return -1;
        found = int(i);
    }
    return found;
}

QList<int> ScreenPicture::checkedRows(const QRect &menu, const QList<int> &rows) const
{
    QList<int> checked;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const int centre = rows.at(i);
        const int background = gray(menu.left() + 3, centre);
        int inked = 0;
        for (int y = centre - 9; y <= centre + 9; ++y)
            for (int x = menu.left() + 6; x <= menu.left() + 28; ++x)
                inked += std::abs(gray(x, y) - background) > kInk;
        if (inked >= 8)
            checked << int(i);
    }
    return checked;
}

ScreenPicture::Dot ScreenPicture::headerDot(const QRect &menu) const
{
    // The most colourful pixel at the header's left end is the dot's.
    QColor dot;
    for (int y = menu.top() + 2; y <= menu.top() + kHeaderHeight; ++y)
        for (int x = menu.left() + 2; x <= menu.left() + 40; ++x) {
            if (!m_screen.valid(x, y))
                continue;
            const QColor c = QColor::fromRgb(m_screen.pixel(x, y));
            if (!dot.isValid() || c.hsvSaturation() * c.value() > dot.hsvSaturation() * dot.value())
                dot = c;
        }
    if (!dot.isValid() || dot.hsvSaturation() < 100 || dot.value() < 100)
        return Dot::None;
    const int hue = dot.hsvHue();
    if (hue >= 80 && hue <= 170)
        return Dot::Green;
    if (hue >= 18 && hue <= 55)
        return Dot::Orange;
    if (hue < 12 || hue > 340)
        return Dot::Red;
    return Dot::None;
}

QList<QPoint> ScreenPicture::dialogButtons(const QRect &dialog) const
{
    // The button row is the dialog's bottom band; the box keeps its buttons on the right, away
    // from the message icon.
    const int top = dialog.bottom() - 50;
    const int bottom = dialog.bottom() - 2;
    const int background = gray(dialog.left() + 3, dialog.bottom() - 3);

    // An edge column holds a long upright run of frame pixels; letters are shorter.
    struct Edge
    {
        int x;
        int centreY;
    };
    QList<Edge> edges;
    for (int x = dialog.left() + dialog.width() / 3; x < dialog.right() - 1; ++x) {
        int best = 0;
        int bestEnd = 0;
        int run = 0;
        for (int y = top; y <= bottom; ++y) {
            run = std::abs(gray(x, y) - background) > kInk ? run + 1 : 0;
            if (run > best) {
                best = run;
                bestEnd = y;
            }
        }
        if (best >= 16 && best <= 40)
            edges.append({x, bestEnd - best / 2});
    }

    // Neighbouring columns make one edge; a wide block is a picture, not an edge.
    QList<Edge> merged;
    for (qsizetype i = 0; i < edges.size();) {
        qsizetype j = i;
        while (j + 1 < edges.size() && edges.at(j + 1).x - edges.at(j).x <= 2)
            ++j;
        if (edges.at(j).x - edges.at(i).x <= 3)
            merged.append(edges.at(i));
        i = j + 1;
    }

    QList<QPoint> buttons;
    for (qsizetype i = 0; i + 1 < merged.size(); i += 2)
        buttons << QPoint((merged.at(i).x + merged.at(i + 1).x) / 2, merged.at(i).centreY);
    return buttons;
}
