#include "ui/view/NameLabel.h"

#include "ui/view/ConnectButton.h"

#include <QEvent>
#include <QPainter>

namespace {
// Enough characters to fill any row: what lies beyond is never drawn, so it is never laid out.
constexpr qsizetype kShownLength = 512;
// Rows grow with their names up to this many average characters, then cut them.
constexpr int kWidestInCharacters = 34;
constexpr int kNarrowestInCharacters = 8;
} // namespace

NameLabel::NameLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QString NameLabel::displayText(const QString &text, qsizetype limit)
{
    qsizetype length = qMin(text.size(), limit);
    // Never split a surrogate pair.
    if (length > 0 && length < text.size() && text.at(length - 1).isHighSurrogate())
        --length;
    QString shown = text.left(length);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QChar &c = shown[i];
        const char16_t u = c.unicode();
        // Controls and line breaks would break the line; direction overrides could make one name
        // look like another. A lone surrogate is a byte the tool printed that was not UTF-8.
        const bool pair
            = c.isHighSurrogate() && i + 1 < shown.size() && shown.at(i + 1).isLowSurrogate();
        const bool hidden = u < 0x20 || (u >= 0x7f && u < 0xa0)
            || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph
            || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069)
            || (c.isSurrogate() && !pair);
        if (pair)
            ++i;
        else if (hidden)
            c = QChar::ReplacementCharacter;
    }
    if (length < text.size())
        shown += QChar(0x2026); // "…"
    return shown;
}

QString NameLabel::shownName(const QString &name)
{
    return displayText(name, kShownLength);
}

void NameLabel::refresh() const
{
    const QString current = text();
    if (m_advance >= 0 && current == m_source)
        return;
    m_source = current;
    m_display = displayText(current, kShownLength);
    m_cut = current.size() > kShownLength;
    m_advance = fontMetrics().horizontalAdvance(m_display);
}

QString NameLabel::shownText() const
{
    refresh();
    return m_display;
}

bool NameLabel::isElided() const
{
    refresh();
    return m_cut || m_advance > contentsRect().width();
}

QSize NameLabel::sizeHint() const
{
    refresh();
    const QFontMetrics metrics = fontMetrics();
    const int widest = metrics.averageCharWidth() * kWidestInCharacters;
    const QMargins margins = contentsMargins();
    return QSize(qMin(m_advance, widest) + margins.left() + margins.right(),
                 metrics.height() + margins.top() + margins.bottom());
}

QSize NameLabel::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    const int narrowest = fontMetrics().averageCharWidth() * kNarrowestInCharacters;
    return QSize(qMin(hint.width(), narrowest), hint.height());
}

void NameLabel::paintEvent(QPaintEvent *)
{
    refresh();
    const QRect area = contentsRect();
    QPainter painter(this);
    painter.setPen(ConnectButton::contentColor(this));
    const QString shown = fontMetrics().elidedText(m_display, Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

void NameLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        m_advance = -1;
    QLabel::changeEvent(event);
}
