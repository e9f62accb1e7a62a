#pragma once

#include <QCoreApplication>
#include <QString>

class QLineEdit;
class QWidget;

// What the connection dialogs accept as typed values, and how they say that one is not.
// Each address check looks at the text trimmed at both ends, since the dialogs hand their
// texts on as typed.
class TInputCheck {
    Q_DECLARE_TR_FUNCTIONS(TInputCheck)

public:
    // An IPv4 or IPv6 address, or a DNS name: labels of letters, digits, "-" and "_" (an
    // international name counts by its ASCII form), none empty, longer than 63 characters
    // or starting or ending with "-", at most 253 characters in all, the last label not
    // all digits (so "10.0.0.300" or a mistyped ID is no name). One trailing dot is allowed.
    static bool isHostAddress(const QString &text);
    // The host's ID at the ID relay service, in any of the forms users type it.
    static bool isOrvendelId(const QString &text);
    // What the new-connection dialog takes: an ID or a host address.
    static bool isIdOrHostAddress(const QString &text) { return isOrvendelId(text) || isHostAddress(text); }
    // An address (or, with idAllowed, an ID) followed by ":" and a port number, as in
    // "192.0.2.7:5650" or "[2001:db8::7]:5650": users type it out of habit, and the port has a
    // field of its own.
    static bool isAddressWithPort(const QString &text, bool idAllowed);

    // Tells the user why a typed value cannot be taken: a modal warning over the field's
    // window, titled like it; then the field has the focus with its text selected, and its
    // page is shown when it lies in a stacked widget. GUI thread.
    static void warn(QWidget &field, const QString &text);
    // For a field that must hold a host address: true when it does; otherwise warns (with
    // emptyText when the field is blank, and pointing to the port field when a port was typed
    // after the address) and returns false.
    static bool confirmHostAddress(QLineEdit &field, const QString &emptyText);
};
