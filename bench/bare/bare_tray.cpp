// What the program is set beside for what the user waits for: the least Qt program that gives the
// same result. A tray icon whose menu holds as many plain rows as there are networks; a click on
// an open network's row runs the tool's "-c NAME", one on a protected network's asks for the
// password in a plain dialog whose Join runs "-c NAME PASSWORD". Rows alternate: open, protected,
// open... in the order the bench gives the program, named as it names them (TAG ends each
// name).
//
//   bare_tray --rows N [--tag TAG] [--ticks K]
//
// With --ticks, once a line comes on its standard input, it brings its rows up to date from the
// tool's list K times in a row (each "-l" run to its end, the names and strengths set as the rows'
// texts), and says "ticked" on its standard output when done: the memory of a long run. For the
// bench to click, it prints where its first rows are once its menu is laid out ("row INDEX X Y",
// from the menu's top left), and where its dialog's Join is ("join X Y", on the screen).
#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include <unistd.h>

namespace {

QString tool()
{
    return qEnvironmentVariable("BEAMCTL_PATH");
}

void run(const QStringList &arguments)
{
    auto *process = new QProcess;
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->start(tool(), arguments);
}

void askPassword(const QString &name)
{
    auto *dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Join %1").arg(name));
    auto *field = new QLineEdit;
    field->setEchoMode(QLineEdit::Password);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    auto *join = new QPushButton(QStringLiteral("Join"));
    join->setDefault(true);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(join);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("Password:")));
    layout->addWidget(field);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(join, &QPushButton::clicked, dialog, [=] {
        run({QStringLiteral("-c"), name, field->text()});
        dialog->accept();
    });
    dialog->show();
    // Where its Join is, for the bench to click, once it is laid out.
    QTimer::singleShot(0, join, [join] {
        const QPoint centre = join->mapToGlobal(join->rect().center());
        std::printf("join %d %d\n", centre.x(), centre.y());
        std::fflush(stdout);
    });
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("bare-tray"));
    QApplication::setQuitOnLastWindowClosed(false);
    const QStringList arguments = QCoreApplication::arguments();
    const int rows = arguments.value(arguments.indexOf(QStringLiteral("--rows")) + 1).toInt();
    const qsizetype ticksAt = arguments.indexOf(QStringLiteral("--ticks"));
    const int ticks = ticksAt > 0 ? arguments.value(ticksAt + 1).toInt() : 0;
    const qsizetype tagAt = arguments.indexOf(QStringLiteral("--tag"));
    const QString tag = tagAt > 0 ? arguments.value(tagAt + 1) : QString();

    QMenu menu;
    for (int i = 0; i < rows; ++i) {
        const bool open = i % 2 == 0;
        const QString name = QStringLiteral("%1-%2%3")
                                 .arg(open ? QStringLiteral("Open") : QStringLiteral("Locked"))
                                 .arg(i, 3, 10, QLatin1Char('0'))
                                 .arg(tag);
        QAction *row = menu.addAction(name);
        QObject::connect(row, &QAction::triggered, &menu, [=] {
            if (open)
                run({QStringLiteral("-c"), name});
            else
                askPassword(name);
        });
    }
    QObject::connect(&menu, &QMenu::aboutToShow, &menu, [&menu] {
        static bool told = false;
        if (told)
            return;
        told = true;
        QTimer::singleShot(0, &menu, [&menu] {
            const QList<QAction *> all = menu.actions();
            for (int i = 0; i < std::min<int>(int(all.size()), 12); ++i) {
                const QPoint centre = menu.actionGeometry(all.at(i)).center();
                std::printf("row %d %d %d\n", i, centre.x(), centre.y());
            }
            std::fflush(stdout);
        });
    });

    QPixmap picture(22, 22);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0x3a, 0x8e, 0xe6));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(picture.rect().adjusted(3, 3, -3, -3));
    }
    QSystemTrayIcon icon{QIcon(picture)};
    QObject::connect(&icon, &QSystemTrayIcon::activated, &menu,
                     [&menu](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger)
                             menu.popup(QCursor::pos());
                     });
    icon.show();

    // The memory of a long run: the rows follow the tool's list, tick after tick.
    int done = 0;
    QProcess list;
    const auto tick = [&] { list.start(tool(), {QStringLiteral("-l")}); };
    QObject::connect(&list, &QProcess::finished, &menu, [&] {
        const QJsonArray networks = QJsonDocument::fromJson(list.readAllStandardOutput()).array();
        const QList<QAction *> all = menu.actions();
        for (int i = 0; i < std::min<int>(int(all.size()), int(networks.size())); ++i) {
            const QJsonObject n = networks.at(i).toObject();
            all.at(i)->setText(n.value(QStringLiteral("SSID")).toString() + QLatin1Char(' ')
                               + n.value(QStringLiteral("RSSI")).toString());
        }
        if (++done < ticks) {
            tick();
        } else {
            std::printf("ticked\n");
            std::fflush(stdout);
        }
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &menu, [&] {
        input.setEnabled(false);
        if (ticks > 0)
            tick();
    });
    return QApplication::exec();
}
