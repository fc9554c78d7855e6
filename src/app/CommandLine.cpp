#include "app/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>

#ifndef LIFI_VERSION
#error "LIFI_VERSION comes from the project version in CMake"
#endif

namespace {

void print(std::FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

std::optional<int> CommandLine::answer(int argc, char *argv[])
{
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // Our own help and version options rather than Qt's: their texts are ours to translate, and
    // Qt's --help-all would list Qt's options, which are not read here.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        tr("Shows the link of the LiFi adapter in the tray and lets you join and leave its "
           "networks."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  tr("Shows this help and ends."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     tr("Shows the version of LiFi Menu and ends."));
    parser.addOption(help);
    parser.addOption(version);

    QString error;
    if (!parser.parse(arguments))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = tr("LiFi Menu takes no arguments, but was given \"%1\".")
                    .arg(parser.positionalArguments().constFirst());
    if (!error.isEmpty()) {
        print(stderr,
              QStringLiteral("lifi-menu: %1\n%2\n")
                  .arg(error, tr("Run \"lifi-menu --help\" to see the options.")));
        return 2;
    }

    if (parser.isSet(help)) {
        // The usage line names the program as it was started, which needs an application
        // object; a core one needs no display.
        QCoreApplication core(argc, argv);
        print(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("lifi-menu %1\n").arg(QStringLiteral(LIFI_VERSION)));
        return 0;
    }
    return std::nullopt;
}
