#pragma once

#include <QSpinBox>

#include <functional>

// A spin box that never changes a typed number behind the user's back. A number outside the
// range stays as typed (a plain spin box drops the keystroke, so 99999 in a port box reads
// 9999), and a text that is no value in range stays when the box loses the focus or is hidden
// and shown again (a plain spin box puts the last value back then). value() keeps the last
// value in range; the owner sees hasAcceptableInput() turn false and says what is wrong.
// GUI thread.
class TRangeSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit TRangeSpinBox(QWidget *parent = nullptr);

    QValidator::State validate(QString &input, int &pos) const override;

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Runs the base class's handling and then puts back a typed text it replaced.
    void keepingTypedText(const std::function<void()> &handling);
};
