#pragma once

#include <QString>

// Checks a host address the user typed: an IPv6 address, an IPv4 address as four dotted
// decimals, or a DNS name (letters of any script, digits, '-' and '_' (found in names on private
// networks) in labels of at most 63 characters, 253 in all, the last not all digits, a trailing
// dot allowed). The text is taken as typed: blanks anywhere make it malformed.
class THostAddressCheck {
public:
    // Empty when the text is a usable address (or empty: whether an address is required is the
    // caller's call); otherwise a translated sentence saying what is wrong.
    static QString problem(const QString &text);
};
