#pragma once

#include <QLabel>

// A label whose links are stops of the Tab order: focus that arrives from the keyboard lands
// on a link at once (the first one going forward, the last one going back), so the label
// is never a stop the user cannot see; Return or Space then follows the link. GUI thread.
class TLinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit TLinkLabel(QWidget *parent = nullptr);

protected:
    void focusInEvent(QFocusEvent *event) override;
};
