#pragma once

class QLineEdit;

// Keeps what is typed into a secret field off the accessibility bus. A QLineEdit reports every
// edit to assistive technology with the characters themselves (inserted, removed, replaced), also
// in password mode, where it draws only bullets; a screen reader then says each typed character
// aloud. Once installed, the text of those reports is replaced by as many of the field's own
// bullets, which is also what the field's text reads as: the reader hears "bullet" as it does
// in other toolkits' password fields. Every other report passes on unchanged.
class SecretFieldGuard
{
public:
    // Installs the guard once for the process; later calls do nothing.
    static void install();
    // Whether the text of this field is kept from assistive technology: it shows bullets, or it
    // is not on screen at all (a field that held the text shown in clear, now hidden).
    static bool isSecret(const QLineEdit *field);
};
