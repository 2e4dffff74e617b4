// The one check of an address, as the main window, the client and the account use it.

#include "messenger/Address.h"

#include <QTest>

// Feeds isBareAddress one string per table row and compares its answer with the one noted beside
// it. The rows run from valid addresses through wrong shapes, invisible characters and forbidden
// signs to the rules for the domain. Many refused rows differ from a valid one in a single point,
// so a failing row names the broken rule.
class AddressTest : public QObject
{
    Q_OBJECT

private slots:
    void bareAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");

        // The longest localpart, counted in bytes, and the longest host name label. Each is used
        // as it is in a valid row and with one more letter in a refused one.
        const QString part1023(1023, QLatin1Char('a'));
        const QString label63(63, QLatin1Char('b'));

        // Valid.
        QTest::newRow("plain") << "ann@example.org" << true;
        QTest::newRow("upper case") << "Ann@Example.ORG" << true;
        QTest::newRow("one-label host") << "ann@localhost" << true;
        QTest::newRow("hyphen and digits") << "ann.b-2@mail-1.example.org" << true;
        QTest::newRow("other signs in the localpart") << "ann+list_x=1!@example.org" << true;
        QTest::newRow("international localpart") << QString::fromUtf8("jörg@example.org") << true;
        QTest::newRow("international domain") << QString::fromUtf8("ann@bücher.example") << true;
        QTest::newRow("domain in its ASCII form") << "ann@xn--bcher-kva.example" << true;
        // These four bytes are U+1D400, which QString holds as two surrogates. A check that looks
        // at one QChar at a time would wrongly refuse it; a surrogate without its partner is
        // refused further down.
        QTest::newRow("letters beyond the BMP")
            << QString::fromUtf8("\xF0\x9D\x90\x80@example.org") << true;
        QTest::newRow("IPv4") << "ann@192.0.2.1" << true;
        // The brackets belong to IPv6: the same kind of address without them is refused below, and
        // so is an IPv4 address inside them.
        QTest::newRow("IPv6") << "ann@[2001:db8::1]" << true;
        QTest::newRow("IPv6 ending in IPv4") << "ann@[::ffff:192.0.2.1]" << true;
        QTest::newRow("1023-byte localpart") << part1023 + "@example.org" << true;
        QTest::newRow("63-letter label") << "ann@" + label63 + ".org" << true;

        // The shape.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no at") << "ann" << false;
        QTest::newRow("domain only") << "example.org" << false;
        QTest::newRow("two ats") << "ann@x@example.org" << false;
        QTest::newRow("nothing before the at") << "@example.org" << false;
        QTest::newRow("nothing after the at") << "ann@" << false;
        QTest::newRow("resource") << "ann@example.org/home" << false;
        QTest::newRow("empty resource") << "ann@example.org/" << false;

        // Blank and invisible characters, wherever they are.
        QTest::newRow("space") << "ann smith@example.org" << false;
        QTest::newRow("leading space") << " ann@example.org" << false;
        QTest::newRow("trailing space") << "ann@example.org " << false;
        QTest::newRow("tab") << "ann\t@example.org" << false;
        QTest::newRow("line end") << "ann@example.org\n" << false;
        QTest::newRow("no-break space") << QString::fromUtf8("ann\xC2\xA0x@example.org") << false;
        QTest::newRow("ideographic space")
            << QString::fromUtf8("ann@example\xE3\x80\x80.org") << false;
        QTest::newRow("line separator")
            << QString::fromUtf8("ann\xE2\x80\xA8@example.org") << false;
        QTest::newRow("C0 control") << "ann\x01@example.org" << false;
        // The NUL is added as a QChar because a plain string literal would end there, leaving a
        // valid address.
        QTest::newRow("NUL") << QString(QStringLiteral("ann@example.org") + QChar(0)) << false;
        QTest::newRow("DEL") << "ann\x7f@example.org" << false;
        QTest::newRow("C1 control") << QString::fromUtf8("ann\xC2\x85x@example.org") << false;
        QTest::newRow("C1 control in the domain")
            << QString::fromUtf8("ann@exa\xC2\x9Bmple.org") << false;
        QTest::newRow("right-to-left override")
            << QString::fromUtf8("ann\xE2\x80\xAEgro.elpmaxe@example.org") << false;
        QTest::newRow("zero-width space")
            << QString::fromUtf8("ann@exa\xE2\x80\x8Bmple.org") << false;
        QTest::newRow("zero-width joiner")
            << QString::fromUtf8("an\xE2\x80\x8Dn@example.org") << false;
        QTest::newRow("soft hyphen in the domain")
            << QString::fromUtf8("ann@exam\xC2\xADple.org") << false;
        // At the start of UTF-8 text this character is a byte order mark, which decoding may drop.
        // Building it from a QChar keeps it in the string.
        QTest::newRow("zero-width no-break space")
            << QString(QChar(0xFEFF) + QStringLiteral("ann@example.org")) << false;
        QTest::newRow("lone surrogate")
            << QString(QStringLiteral("ann") + QChar(0xD800) + QStringLiteral("@example.org"))
            << false;

        // What a localpart may not hold.
        QTest::newRow("double quote in the localpart") << "an\"n@example.org" << false;
        QTest::newRow("ampersand in the localpart") << "a&b@example.org" << false;
        QTest::newRow("apostrophe in the localpart") << "o'neil@example.org" << false;
        QTest::newRow("colon in the localpart") << "ann:1@example.org" << false;
        QTest::newRow("less-than in the localpart") << "<ann@example.org" << false;
        QTest::newRow("greater-than in the localpart") << "ann>@example.org" << false;
        QTest::newRow("1024-byte localpart") << part1023 + "a@example.org" << false;
        // The limit counts bytes: each of these letters takes two in UTF-8, so 1023 of them make
        // 2046.
        QTest::newRow("1023 characters, more bytes")
            << QString(1023, QChar(0xE9)) + "@example.org" << false;

        // The domain.
        QTest::newRow("dot at the end") << "ann@example.org." << false;
        QTest::newRow("dot at the start") << "ann@.example.org" << false;
        QTest::newRow("two dots") << "ann@example..org" << false;
        QTest::newRow("underscore") << "ann@exa_mple.org" << false;
        QTest::newRow("hyphen first") << "ann@-example.org" << false;
        QTest::newRow("hyphen last") << "ann@example-.org" << false;
        QTest::newRow("signs") << "ann@exa!mple.org" << false;
        QTest::newRow("quote in the domain") << "ann@exa'mple.org" << false;
        QTest::newRow("colon and port") << "ann@example.org:5222" << false;
        QTest::newRow("64-letter label") << "ann@" + label63 + "b.org" << false;
        // Four labels of 63 with three dots are 255 characters, and ".org" makes 259. Each label
        // is allowed by itself, so it is the total that is refused.
        QTest::newRow("host name over 253") << "ann@"
                + QStringList { label63, label63, label63, label63 }.join(QLatin1Char('.'))
                + ".org" << false;
        QTest::newRow("1024-byte domain") << "ann@" + QString(1024, QLatin1Char('a')) << false;
        QTest::newRow("IPv4 out of range") << "ann@192.0.2.256" << false;
        QTest::newRow("IPv4 with leading zeros") << "ann@192.0.02.1" << false;
        // Digits and dots alone would pass the rules for host name labels, so a domain that looks
        // like an IPv4 address but has three or five numbers must be refused separately.
        QTest::newRow("three numbers") << "ann@192.0.2" << false;
        QTest::newRow("five numbers") << "ann@192.0.2.1.5" << false;
        QTest::newRow("IPv6 without brackets") << "ann@2001:db8::1" << false;
        QTest::newRow("bad IPv6") << "ann@[2001:db8::g]" << false;
        QTest::newRow("IPv6 with a zone") << "ann@[fe80::1%eth0]" << false;
        QTest::newRow("IPv4 in brackets") << "ann@[192.0.2.1]" << false;
        QTest::newRow("other literal") << "ann@[v1.x]" << false;
        QTest::newRow("empty brackets") << "ann@[]" << false;
        // 1 << 20 is 1048576 letters, far over the limit, and must simply give false like any
        // other localpart that is too long.
        QTest::newRow("a megabyte") << QString(1 << 20, QLatin1Char('a')) + "@example.org" << false;
    }

    void bareAddresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        // The whole answer is this one bool; the function does not say which rule was broken.
        QCOMPARE(messenger::isBareAddress(text), valid);
    }
};

// The check works on the string alone, so no application object or event loop is set up.
QTEST_APPLESS_MAIN(AddressTest)
#include "tst_address.moc"
