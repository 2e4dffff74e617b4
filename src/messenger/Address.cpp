#include "Address.h"

#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace messenger {

namespace {

constexpr int LongestPart = 1023; // bytes of UTF-8, each side of the "@"
constexpr int LongestLabel = 63;
constexpr int LongestHostName = 253;

// True when every character is one an address may hold somewhere: text that is really text
// (no lone surrogate), with nothing invisible or blank in it.
bool hasOnlyVisibleCharacters(const QString &text)
{
    for (int i = 0; i < text.size(); ++i) {
        uint code = text.at(i).unicode();
        if (QChar::isHighSurrogate(code)) {
            if (i + 1 == text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        } else if (QChar::isLowSurrogate(code)) {
            return false;
        }
        switch (QChar::category(code)) {
        case QChar::Other_Control: // C0, DEL and C1
        case QChar::Other_Format: // bidi overrides, zero-width characters, soft hyphen, ...
        case QChar::Separator_Space:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            break;
        }
        if (QChar::isSpace(code))
            return false;
    }
    return true;
}

bool isLocalpart(const QString &localpart)
{
    if (localpart.isEmpty() || localpart.toUtf8().size() > LongestPart)
        return false;
    for (const QChar c : localpart) {
        switch (c.unicode()) {
        case '"':
        case '&':
        case '\'':
        case '/':
        case ':':
        case '<':
        case '>':
        case '@':
        case ' ':
            return false;
        default:
            break;
        }
    }
    return true;
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isAllDigits(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), isAsciiDigit);
}

// Four decimal numbers from 0 to 255, without leading zeros (which some read as octal).
bool isIpv4Address(const QString &text)
{
    const QStringList numbers = text.split(QLatin1Char('.'));
    if (numbers.size() != 4)
        return false;
    for (const QString &number : numbers) {
        if (!isAllDigits(number) || number.size() > 3
            || (number.size() > 1 && number.startsWith(QLatin1Char('0'))) || number.toInt() > 255)
            return false;
    }
    return true;
}

// "[...]" around an IPv6 address (an IPv4 one may end it).
bool isIpv6Literal(const QString &text)
{
    if (text.size() < 4 || !text.startsWith(QLatin1Char('[')) || !text.endsWith(QLatin1Char(']')))
        return false;
    const QString inside = text.mid(1, text.size() - 2);
    if (!inside.contains(QLatin1Char(':')))
        return false;
    for (const QChar c : inside) {
        if (!isAsciiDigit(c) && c != QLatin1Char(':') && c != QLatin1Char('.')
            && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')))
            return false;
    }
    QUrl url;
    url.setHost(inside, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

bool isLdhLabel(const QString &label)
{
    if (label.isEmpty() || label.size() > LongestLabel || label.startsWith(QLatin1Char('-'))
        || label.endsWith(QLatin1Char('-')))
        return false;
    for (const QChar c : label) {
        const char16_t u = c.unicode();
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || isAsciiDigit(c) || u == '-'))
            return false;
    }
    return true;
}

// A DNS name: international names are checked in the ASCII form they are looked up by.
bool isHostName(const QString &text)
{
    const QString ascii = QString::fromLatin1(QUrl::toAce(text));
    if (ascii.isEmpty() || ascii.size() > LongestHostName)
        return false;
    const QStringList labels = ascii.split(QLatin1Char('.'));
    // A name that ends in a number is a mistyped IP address, not a host.
    if (!std::all_of(labels.cbegin(), labels.cend(), isLdhLabel) || isAllDigits(labels.last()))
        return false;
    return true;
}

bool isDomain(const QString &domain)
{
    if (domain.isEmpty() || domain.toUtf8().size() > LongestPart)
        return false;
    return isIpv6Literal(domain) || isIpv4Address(domain) || isHostName(domain);
}

} // namespace

bool isBareAddress(const QString &text)
{
    // Two parts of at most 1023 bytes each and the "@" between them: anything longer is
    // refused before any of it is looked at closely.
    if (text.size() > 2 * LongestPart + 1)
        return false;
    const int at = text.indexOf(QLatin1Char('@'));
    if (at < 0 || text.indexOf(QLatin1Char('@'), at + 1) >= 0 || text.contains(QLatin1Char('/'))
        || !hasOnlyVisibleCharacters(text))
        return false;
    return isLocalpart(text.left(at)) && isDomain(text.mid(at + 1));
}

} // namespace messenger
