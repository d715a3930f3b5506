// "config/settings.ini" is written in place, never through a symbolic link, neither in place of the file
// nor in place of its folder.
#include <QDir>
#include <QFile>
#include <QTest>

#include "UiTestSupport.h"
#include "ui/SettingsFile.h"

// Every case runs in its own WorkDir, so the relative path config/settings.ini is resolved inside
// a fresh folder each time.
class SettingsFileTest : public QObject {
    Q_OBJECT
  private slots:
    // The expected bytes show the written layout: a section header line, then one "key = value"
    // line, each ended by CR LF.
    void saveWritesTheFileWithCrLf() {
        WorkDir dir;
        SettingsFile settings;
        settings.setValue("lastSession", "language", "de");
        QVERIFY(settings.save());
        QCOMPARE(WorkDir::read(QStringLiteral("config/settings.ini")),
                 QByteArray("[lastSession]\r\nlanguage = de\r\n"));
    }

    void saveDoesNotFollowASymbolicLink() {
        WorkDir dir;
        WorkDir::write(QStringLiteral("precious"), "keep me");
        // The settings file's own name is a link to precious, so a save that followed it would
        // overwrite precious; save must fail instead.
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/precious"), QStringLiteral("config/settings.ini")));
        SettingsFile settings;
        settings.setValue("lastSession", "language", "en");
        QVERIFY(!settings.save());
        QCOMPARE(WorkDir::read(QStringLiteral("precious")), QByteArray("keep me"));
    }

    void saveDoesNotFollowALinkInPlaceOfTheConfigFolder() {
        // With false, no config folder exists afterwards, so the link below can take its name; in
        // the other cases config is already there, since a link is made inside it.
        WorkDir dir(false);
        QVERIFY(QDir().mkdir(QStringLiteral("elsewhere")));
        WorkDir::write(QStringLiteral("elsewhere/settings.ini"), "keep me");
        // Here the folder itself is the link, so a followed save would land in
        // elsewhere/settings.ini.
        QVERIFY(QFile::link(dir.path() + QStringLiteral("/elsewhere"), QStringLiteral("config")));
        SettingsFile settings;
        settings.setValue("lastSession", "language", "en");
        QVERIFY(!settings.save());
        QCOMPARE(WorkDir::read(QStringLiteral("elsewhere/settings.ini")), QByteArray("keep me"));
    }
};

STELVANE_UI_TEST_MAIN(SettingsFileTest)
#include "SettingsFileTest.moc"
