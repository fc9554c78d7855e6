#pragma once

#include <QLabel>

// A network name on one line. The label keeps the name in full (text()), but shows at most a
// bounded start of it, cut with an ellipsis where the row is too narrow, with control characters
// and direction overrides drawn as a replacement mark; its size hint never asks for more than a
// menu row's width, however long the name.
class NameLabel : public QLabel
{
    Q_OBJECT
    // Read by the button that holds the label, which repeats the name as a tooltip only then.
    Q_PROPERTY(bool elided READ isElided)
public:
    explicit NameLabel(QWidget *parent = nullptr);

    // The text as one harmless line: control characters, line breaks and direction overrides
    // become U+FFFD, and past `limit` UTF-16 units the text is cut and ends with an ellipsis.
    static QString displayText(const QString &text, qsizetype limit);
    // A network's name as the menu's row shows it.
    static QString shownName(const QString &name);
    // What the label draws of its text, before any cut for the row's width.
    QString shownText() const;
    // True when the label does not show its whole text.
    bool isElided() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh() const;
    // Computed from the text when it changes.
    mutable QString m_source;
    mutable QString m_display;
    mutable bool m_cut = false;
    mutable int m_advance = -1;
};
