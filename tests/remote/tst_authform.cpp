// labels: gui peer
// The authorisation window: the state texts it shows, when it appears, and interactive
// logins against the stand-in host for each question it may ask (credentials, a changed
// certificate, a one-time password), its retries, and how it ends.
#include "connections/manager/connectionmanager.h"
#include "connections/records/connection.h"
#include "foundation/crypto/myencryption.h"
#include "foundation/globalviewer.h"
#include "hostcommand.h"
#include "hostfixture.h"
#include "fakesync.h"
#include "hostlogin.h"
#include "modalanswer.h"
#include "peerserver.h"
#include "remote/channel/channelfailure.h"
#include "remote/channel/transportcontextmanager.h"
#include "remote/login/myviewerauth.h"
#include "remote/login/viewerauththread.h"
#include "remote/loginwindow/authform.h"
#include "remote/loginwindow/logonframes.h"
#include "remote/loginwindow/otprequestform.h"
#include "standinhost.h"
#include "standinrelay.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

const QString CredentialsText = QStringLiteral("Please enter your access credentials");

TAuthForm *findForm(const QString &runtimeId) {
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *form = qobject_cast<TAuthForm *>(w);
        if (form && form->runtimeId() == runtimeId && form->thread())
            return form;
    }
    return nullptr;
}

QString stateLabel(TAuthForm *form) {
    return form->findChild<QLabel *>(QStringLiteral("lbState"))->text();
}
bool errorIconOn(TAuthForm *form) {
    return !form->findChild<QWidget *>(QStringLiteral("lbErrorIcon"))->isHidden();
}
bool busyOn(TAuthForm *form) {
    return !form->findChild<QWidget *>(QStringLiteral("pnIndicator"))->isHidden();
}
QPushButton *okButton(TAuthForm *form) {
    return form->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
}

// With KVZ_GRAB_DIR set (a manual run under a real X server), saves the whole screen
// there as name.png, so windows can be looked at where a user would see them.
void grabScreen(const QString &name) {
    const QString dir = qEnvironmentVariable("KVZ_GRAB_DIR");
    if (dir.isEmpty())
        return;
    QTest::qWait(200); // let the window manager-less server draw
    if (QScreen *screen = QGuiApplication::primaryScreen())
        screen->grabWindow(0).save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QList<int> codes(const QList<THostLogin::Message> &messages) {
    QList<int> result;
    for (const THostLogin::Message &m : messages)
        result.append(m.code);
    return result;
}

quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort(); // nothing listens once it goes
}

// A port that takes each connection, says nothing and closes it after aHoldMs: an attempt
// stays in its opening state that long, so the window shows it before the attempt fails.
struct TSlowRefuser {
    QTcpServer server;
    explicit TSlowRefuser(int aHoldMs) {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this, aHoldMs]() {
            while (QTcpSocket *socket = server.nextPendingConnection())
                QTimer::singleShot(aHoldMs, socket, [socket]() {
                    socket->abort();
                    socket->deleteLater();
                });
        });
    }
    quint16 port() const { return server.serverPort(); }
};

// The registries with the window registered, a stand-in host with login and command
// sides, and one connection that points at the host.
struct TAuthFlow : THostFixture {
    THostLogin login{host};
    THostCommand commands{host};
    QPointer<TAuthForm> form;
    int finished = 0;       // authThreadFinished reports, any login
    int finishedState = -1; // the login state of the last one

    explicit TAuthFlow(const THostLogin::Script &script = THostLogin::Script()) {
        TAuthForm::registerWith(logins);
        login.setScript(script);
        QObject::connect(&manager, &TConnectionManager::authThreadFinished, &manager,
                         [this](TViewerAuthThread &thread) {
                             ++finished;
                             finishedState = thread.fAuth->fState;
                         });
    }

    ~TAuthFlow() {
        if (form)
            form->close();
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QMessageBox *>(w))
                w->close();
        }
        waitForManagerThreads();
    }

    // Starts an interactive login and picks up its window, with short intervals.
    bool start(int pollMs = 50, int retryMs = 3000) {
        manager.tryLogin(*connection, 0, true, true, nullptr);
        form = findForm(connection->fRuntimeId);
        if (!form)
            return false;
        form->setIntervals(pollMs, retryMs);
        return true;
    }

    bool waitLoggedOn(int ms = 20000) {
        QDeadlineTimer deadline(ms);
        while (!connection->fLoggedOn && !deadline.hasExpired())
            QTest::qWait(10);
        return connection->fLoggedOn;
    }

    THostLogin::Record lastRecord() { return login.lastRecord(); }
};

} // namespace

class TestAuthForm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(!TestCerts::shared().isNull()); }

    // What each login state shows, driven through the poll on an attempt that is not
    // running (so no host message is served).
    void stateTexts_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("indicator");
        QTest::addColumn<bool>("error");
        QTest::addColumn<bool>("needed"); // the window comes to the front: the user must act
        QTest::addColumn<bool>("locked");
        QTest::newRow("1") << 1 << true << "Initializing connection..." << true << false << false << true;
        QTest::newRow("10") << 10 << true << "Initializing connection..." << true << false << false << true;
        // The login thread opens the channel without marking the login busy; the window
        // still offers no OK while it shows itself busy.
        QTest::newRow("1, not busy") << 1 << false << "Initializing connection..." << true << false << false
                                     << true;
        QTest::newRow("10, not busy")
            << 10 << false << "Initializing connection..." << true << false << false << true;
        QTest::newRow("50, not busy")
            << 50 << false << "Validating certificate..." << true << false << false << true;
        QTest::newRow("30") << 30 << false << "Access granted" << false << false << false << false;
        QTest::newRow("40") << 40 << false << CredentialsText << false << false << true << false;
        QTest::newRow("50") << 50 << true << "Validating certificate..." << true << false << false << true;
        QTest::newRow("80") << 80 << false << "Authentication interrupted by user" << false << true << true
                            << false;
        QTest::newRow("90") << 90 << true << "Waiting for remote user to accept connection..." << true
                            << false << false << true;
        QTest::newRow("600") << 600 << true << "Authenticating..." << true << false << false << true;
        QTest::newRow("10010") << 10010 << false << "Wrong password" << false << true << true << false;
        QTest::newRow("10100") << 10100 << false
                               << "Unable to access the Host using the current security context. Enter valid "
                                  "credentials, please"
                               << false << true << true << false;
        QTest::newRow("10160") << 10160 << false
                               << "This authentication method is not enabled in remote Host settings" << false
                               << true << true << false;
        QTest::newRow("10170") << 10170 << false << "Connection rejected on timeout" << false << true << true
                               << false;
        // Codes without a row leave the text (and the window) as they were.
        QTest::newRow("0") << 0 << true << "Preparing..." << true << false << false << true;
        QTest::newRow("10030") << 10030 << false << "Preparing..." << true << false << false << true;
    }
    void stateTexts() {
        QFETCH(int, state);
        QFETCH(bool, busy);
        QFETCH(QString, text);
        QFETCH(bool, indicator);
        QFETCH(bool, error);
        QFETCH(bool, needed);
        QFETCH(bool, locked);
        TConnectionManager manager;
        TTransportContextManager contexts;
        auto *connection = new TConnection;
        connection->fCaption = QStringLiteral("office");
        manager.addConnection(*connection);
        TViewerAuthThread thread(manager, contexts, connection->fRuntimeId, nullptr);
        QPointer<TAuthForm> form = new TAuthForm(manager, thread, connection->fRuntimeId, nullptr);
        QCOMPARE(form->windowTitle(), QStringLiteral("Authorization: office"));
        QVERIFY(form->uid().startsWith(QLatin1Char('{')));
        QVERIFY(form->isLocked());
        // The login is followed from its start.
        QVERIFY(form->isVisible());
        QCOMPARE(stateLabel(form), QStringLiteral("Preparing..."));

        // Another window has the focus meanwhile.
        QWidget other;
        other.show();
        other.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &other);

        thread.fAuth->fBusy = busy;
        thread.fAuth->fState = state;
        form->processorTimeoutHandler();
        QCOMPARE(stateLabel(form), text);
        QCOMPARE(busyOn(form), indicator);
        QCOMPARE(errorIconOn(form), error);
        QVERIFY(form->isVisible());
        if (needed)
            QTRY_COMPARE(QApplication::activeWindow(), form.data());
        else
            QCOMPARE(QApplication::activeWindow(), &other);
        QCOMPARE(form->isLocked(), locked);
        QCOMPARE(okButton(form)->isEnabled(), !locked);
        form->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(form.isNull());
    }

    void noMethodStateClosesTheWindow() {
        TConnectionManager manager;
        TTransportContextManager contexts;
        TViewerAuthThread thread(manager, contexts, QStringLiteral("gone"), nullptr);
        QPointer<TAuthForm> form = new TAuthForm(manager, thread, QStringLiteral("gone"), nullptr);
        QCOMPARE(form->windowTitle(), QStringLiteral("Auth form"));
        thread.fAuth->fState = 10040;
        form->processorTimeoutHandler();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(form.isNull());
    }

    // Logins the window can answer alone: it asks nothing and goes once the login is done.
    void loginWithoutQuestionAsksNothing_data() {
        QTest::addColumn<int>("methods");
        QTest::addColumn<bool>("cachedCertificate");
        QTest::newRow("saved password") << 1 << false;
        QTest::newRow("saved user password") << 2 << false;
        QTest::newRow("certificate equal to the cached one") << 1 << true;
    }
    void loginWithoutQuestionAsksNothing() {
        QFETCH(int, methods);
        QFETCH(bool, cachedCertificate);
        THostLogin::Script script;
        script.offeredMethods = methods;
        TAuthFlow f(script);
        f.connection->fSavePass = true;
        f.connection->setPassword(script.password);
        f.connection->fMyUserSavePassword = true;
        f.connection->fMyUserName = script.userName;
        f.connection->setMyUserPassword(script.userPassword);
        if (cachedCertificate)
            f.connection->fCertificate = TestCerts::shared().certificate.toPem();
        TModalAnswer nobody([](QWidget *modal) { modal->close(); });

        QVERIFY(f.start());
        QVERIFY(f.form->isVisible());
        QVERIFY(f.waitLoggedOn());
        QTRY_VERIFY_WITH_TIMEOUT(f.form.isNull(), 20000);
        QVERIFY(!nobody.answered());
        const THostLogin::Record r = f.lastRecord();
        QVERIFY(r.keyProofValid);
        QVERIFY(codes(r.received).contains(3));
        QCOMPARE(r.received.at(codes(r.received).indexOf(3)).int32Param, methods);
        QCOMPARE(f.connection->fCertificate, TestCerts::shared().certificate.toPem());
    }

    // Nothing saved: the window asks with the frame of the offered method, and what is typed
    // logs in. The password stays in the record only with "Save password" on.
    void typedCredentialsLogIn_data() {
        QTest::addColumn<int>("methods");
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("focused");
        QTest::newRow("password, not saved") << 1 << false << "edPassword";
        QTest::newRow("password, saved") << 1 << true << "edPassword";
        QTest::newRow("user, not saved") << 2 << false << "edUserName";
        QTest::newRow("user, saved") << 2 << true << "edUserName";
    }
    void typedCredentialsLogIn() {
        QFETCH(int, methods);
        QFETCH(bool, save);
        QFETCH(QString, focused);
        THostLogin::Script script;
        script.offeredMethods = methods;
        // Nothing else the login learns changes the record: only the window's choices do.
        script.sendOwnVersion = false;
        TAuthFlow f(script);
        f.connection->fAutoLogin = true;
        f.connection->fCertificate = TestCerts::shared().certificate.toPem();
        const QString book = QStringLiteral("window");
        f.connection->fAbId = book;
        f.manager.reindexObject(*f.connection);
        QVERIFY(f.start());

        QTRY_VERIFY_WITH_TIMEOUT(f.form && stateLabel(f.form) == CredentialsText, 15000);
        QVERIFY(f.form->isVisible());
        QCOMPARE(QApplication::activeWindow(), f.form.data());
        QVERIFY(!f.form->isLocked());
        QVERIFY(okButton(f.form)->isEnabled());
        QWidget *frame = methods == 1 ? static_cast<QWidget *>(f.form->simplePwdFrame())
                                      : static_cast<QWidget *>(f.form->userPwdFrame());
        QCOMPARE(f.form->currentFrame(), frame);
        QVERIFY(!frame->isHidden());
        QVERIFY(f.form->focusWidget());
        QCOMPARE(f.form->focusWidget()->objectName(), focused);
        for (QWidget *input : frame->findChildren<QWidget *>())
            QVERIFY(input->isEnabled());

        if (methods == 1 && save)
            grabScreen(QStringLiteral("credentials"));

        auto *userEdit = frame->findChild<QLineEdit *>(QStringLiteral("edUserName"));
        if (userEdit) {
            userEdit->clear();
            QTest::keyClicks(userEdit, script.userName);
        }
        auto *passwordEdit = frame->findChild<QLineEdit *>(QStringLiteral("edPassword"));
        QTest::keyClicks(passwordEdit, methods == 1 ? script.password : script.userPassword);
        frame->findChild<QCheckBox *>(QStringLiteral("cbSavePassword"))->setChecked(save);
        QTest::keyClick(passwordEdit, Qt::Key_Return);

        QVERIFY(f.waitLoggedOn());
        QTRY_VERIFY_WITH_TIMEOUT(f.form.isNull(), 20000);
        const THostLogin::Record r = f.lastRecord();
        QVERIFY(r.keyProofValid);
        QCOMPARE(codes(r.received).count(3), 1);
        if (methods == 1) {
            QCOMPARE(f.connection->fSavePass, save);
            QCOMPARE(f.connection->password(), save ? script.password : QString());
            QCOMPARE(f.connection->fAutoLogin, save);
        } else {
            QCOMPARE(f.connection->fMyUserSavePassword, save);
            QCOMPARE(f.connection->fMyUserName, script.userName);
            QCOMPARE(f.connection->myUserPassword(), save ? script.userPassword : QString());
        }
        // What the window stored ("Save password", the password, the user name) is written
        // with the book.
        QVERIFY(f.manager.isBookChanged(book));
    }

    // A synchronised book takes its content from its server: a password saved in the window
    // is sent there, and while the server is offline saving is not offered (the window says
    // why) and the record is left as it was.
    void savedPasswordOfASyncedBookLasts_data() {
        QTest::addColumn<bool>("online");
        QTest::newRow("server online") << true;
        QTest::newRow("server offline") << false;
    }
    void savedPasswordOfASyncedBookLasts() {
        QFETCH(bool, online);
        TFakeSync sync;
        TAuthFlow f;
        f.manager.setSyncBridge(&sync);
        addSharedSyncedBook(f.manager, QString(), f.connection);
        sync.connected = online;
        QVERIFY(f.start());
        QTRY_VERIFY_WITH_TIMEOUT(f.form && stateLabel(f.form) == CredentialsText, 15000);
        QTRY_VERIFY(!f.form->isLocked());
        QWidget *frame = f.form->simplePwdFrame();
        auto *save = frame->findChild<QCheckBox *>(QStringLiteral("cbSavePassword"));
        QCOMPARE(save->isEnabled(), online);
        QLabel *note = nullptr;
        for (QLabel *label : f.form->findChildren<QLabel *>()) {
            if (label->text().startsWith(QStringLiteral("The sync server")))
                note = label;
        }
        QCOMPARE(note && note->isVisible(), !online);
        if (!online) {
            QCOMPARE(note->text(), QStringLiteral("The sync server of the address book \"Shared\" is offline: what "
                                                  "you type here is used for this login only and is not saved."));
            grabScreen(QStringLiteral("password-not-saved"));
        }

        auto *edit = frame->findChild<QLineEdit *>(QStringLiteral("edPassword"));
        QTest::keyClicks(edit, THostLogin::Script().password);
        if (online)
            save->setChecked(true);
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(f.waitLoggedOn());
        QCOMPARE(f.connection->fSavePass, online);
        QCOMPARE(f.connection->password(), online ? THostLogin::Script().password : QString());
        QCOMPARE(sync.posts.size(), online ? 1 : 0);
        if (online)
            QCOMPARE(sync.posts.first().first()->password(), THostLogin::Script().password);
        f.manager.setSyncBridge(nullptr);
    }

    // A wrong password is reported in the same attempt and the user types again.
    void wrongPasswordIsAskedAgain() {
        THostLogin::Script script;
        script.maxCredentialAttempts = 3;
        TAuthFlow f(script);
        QVERIFY(f.start());
        QTRY_VERIFY_WITH_TIMEOUT(f.form && stateLabel(f.form) == CredentialsText, 15000);
        auto *edit = f.form->simplePwdFrame()->findChild<QLineEdit *>(QStringLiteral("edPassword"));

        QTest::keyClicks(edit, QStringLiteral("guess"));
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(!okButton(f.form)->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(stateLabel(f.form), QStringLiteral("Wrong password"), 10000);
        QVERIFY(errorIconOn(f.form));
        QTRY_VERIFY_WITH_TIMEOUT(!f.form->isLocked(), 20000);
        QVERIFY(edit->isEnabled());
        grabScreen(QStringLiteral("wrong-password"));

        // The wrong text is selected, so what is typed now replaces it.
        QCOMPARE(edit->selectedText(), QStringLiteral("guess"));
        QTest::keyClicks(edit, script.password);
        QCOMPARE(edit->text(), script.password);
        QTest::keyClick(edit, Qt::Key_Return);
        QVERIFY(f.waitLoggedOn());
        QCOMPARE(f.login.records().size(), 1);
        QCOMPARE(codes(f.lastRecord().received).count(3), 2);
        // Not to be kept: gone from the record once the login ended.
        QVERIFY(f.connection->password().isEmpty());
    }

    // A host certificate that differs from the cached one: Yes stores it, No goes on
    // without storing, Cancel ends the login before any credential goes out.
    void changedCertificateIsAsked_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("loggedOn");
        QTest::addColumn<bool>("stored");
        QTest::newRow("yes") << int(QMessageBox::Yes) << true << true;
        QTest::newRow("no") << int(QMessageBox::No) << true << false;
        QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << false;
    }
    void changedCertificateIsAsked() {
        QFETCH(int, answer);
        QFETCH(bool, loggedOn);
        QFETCH(bool, stored);
        TAuthFlow f;
        const TestCert oldCert = TestCerts::makeSelfSigned(QStringLiteral("old host"));
        const QByteArray old = oldCert.certificatePem;
        QVERIFY(!old.isEmpty());
        f.connection->fCertificate = old;
        f.connection->fSavePass = true;
        f.connection->setPassword(f.login.script().password);
        TModalAnswer user([answer](QWidget *modal) {
            auto *box = qobject_cast<QMessageBox *>(modal);
            if (answer == QMessageBox::Yes)
                grabScreen(QStringLiteral("host-certificate-changed"));
            if (box)
                box->button(QMessageBox::StandardButton(answer))->click();
            else
                modal->close();
        });
        QVERIFY(f.start());

        QTRY_VERIFY_WITH_TIMEOUT(user.answered(), 15000);
        QCOMPARE(user.fClassName, QStringLiteral("QMessageBox"));
        QCOMPARE(user.fTitle, QStringLiteral("Security alert"));
        QCOMPARE(user.fText, QStringLiteral("Certificate warning. Potential security breach."));
        QCOMPARE(user.fDefault, QMessageBox::Cancel);
        // Which host, and both keys to compare, come first; the explanation and its question
        // stay as they were, at the end.
        const QStringList paragraphs = user.fInformative.split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.value(0), QStringLiteral("Host: stand-in (127.0.0.1:%1)").arg(f.host.port()));
        QCOMPARE(paragraphs.value(1),
                 QStringLiteral("Cached key (SHA-256):\n") + TestCerts::shownFingerprint(oldCert));
        QCOMPARE(paragraphs.value(2), QStringLiteral("Presented key (SHA-256):\n") +
                                          TestCerts::shownFingerprint(TestCerts::shared()));
        QVERIFY(paragraphs.value(3).startsWith(QStringLiteral("The host's key does not match")));
        QCOMPARE(paragraphs.last(), QStringLiteral("Save the new key?"));
        if (loggedOn) {
            QVERIFY(f.waitLoggedOn());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(f.form.isNull(), 20000);
            QTRY_VERIFY_WITH_TIMEOUT(!f.connection->fLoginInProgress, 20000);
            QVERIFY(!f.connection->fLoggedOn);
            QVERIFY(!codes(f.lastRecord().received).contains(3));
        }
        QTRY_VERIFY_WITH_TIMEOUT(f.form.isNull(), 20000);
        const QByteArray current = TestCerts::shared().certificate.toPem();
        QCOMPARE(f.connection->fCertificate, stored ? current : old);
    }

    // Failed attempts: shown with their cause and the attempts left, retried after the
    // interval, five times. After the sixth failure the window stays with the cause, "Try
    // again" (a new series of attempts) and "Close".
    void retriesFiveTimesThenShowsWhy_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("failure"); // %1: the port tried
        // A closed port fails at once: the opening state may come and go between two looks.
        QTest::newRow("closed port") << "closed"
                                     << "Unable to connect. The host 127.0.0.1:%1 refused the connection.";
        // A peer that takes the connection and never answers keeps each attempt opening for
        // 300 ms, many polls of the window, so a busy machine cannot hide that state.
        QTest::newRow("silent peer") << "silent"
                                     << "Failed to initialize authorization process. The host closed the "
                                        "connection.";
        QTest::newRow("name not found") << "bad name"
                                        << "Unable to connect. The host name no..such.host was not found.";
        QTest::newRow("relay does not know the ID")
            << "unknown id"
            << "Unable to connect. The ID server 127.0.0.1:%1 does not know the ID 555666777.";
    }
    void retriesFiveTimesThenShowsWhy() {
        QFETCH(QString, setup);
        QFETCH(QString, failure);
        TAuthFlow f;
        TSlowRefuser refuser(300);
        TStandInRelay relay;
        int port = 0;
        if (setup == QLatin1String("closed")) {
            port = closedPort();
            f.connection->fPort = port;
        } else if (setup == QLatin1String("silent")) {
            f.connection->fPort = refuser.port();
        } else if (setup == QLatin1String("bad name")) {
            f.connection->fPeerHost = QStringLiteral("no..such.host");
        } else {
            QVERIFY(relay.startRelay());
            f.routeThroughRelay(relay);
            relay.setRefuseUnknownIds(true);
            f.connection->fPeerId = QStringLiteral("555666777");
            port = relay.primaryPort();
        }
        failure = failure.arg(port);
        // The failure stays up 400 ms before the next attempt, long enough to be looked at.
        QVERIFY(f.start(20, 400));
        QStringList seen;
        QStringList notes; // below the state, while a retry runs
        bool okWhileInitializing = false;
        bool finalBeforeTheEnd = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&]() {
            if (f.form && (seen.isEmpty() || seen.last() != stateLabel(f.form)))
                seen.append(stateLabel(f.form));
            auto *note = f.form ? f.form->findChild<QLabel *>(QStringLiteral("lbAttemptNote")) : nullptr;
            if (note && !note->isHidden() && !notes.contains(note->text()))
                notes.append(note->text());
            // Between the attempts the window is on screen while the next one connects.
            if (f.form && f.form->isVisible() &&
                stateLabel(f.form).endsWith(QStringLiteral("Initializing connection...")) &&
                okButton(f.form)->isEnabled())
                okWhileInitializing = true;
            // "Try again" only once every attempt has ended.
            if (f.form && !f.form->tryAgainButton()->isHidden() && f.finished < 6)
                finalBeforeTheEnd = true;
        });
        watch.start(5);
        QTRY_VERIFY_WITH_TIMEOUT(f.form && stateLabel(f.form).endsWith(QStringLiteral("Attempts left: 5")),
                                 15000);
        QVERIFY(f.form->isVisible());
        QVERIFY(errorIconOn(f.form));
        QVERIFY(busyOn(f.form));
        QVERIFY(f.form->isLocked());
        QCOMPARE(stateLabel(f.form), failure + QStringLiteral(" Attempts left: 5"));
        QVERIFY(f.form->tryAgainButton()->isHidden());
        if (setup == QLatin1String("closed"))
            grabScreen(QStringLiteral("attempts-left"));

        QTRY_VERIFY_WITH_TIMEOUT(f.form && f.form->isFinal(), 60000);
        watch.stop();
        QCOMPARE(f.finished, 6);
        QStringList left;
        for (const QString &text : qAsConst(seen)) {
            if (text.contains(QStringLiteral("Attempts left")))
                left.append(text.section(QLatin1Char(' '), -1));
        }
        QCOMPARE(left, (QStringList{"5", "4", "3", "2", "1"}));
        if (setup == QLatin1String("silent")) {
            // The first attempt as it is; each retry says which attempt it is, and why the one
            // before it failed.
            QVERIFY(seen.contains(QStringLiteral("Initializing connection...")));
            QStringList retries;
            for (const QString &text : qAsConst(seen)) {
                if (text.endsWith(QStringLiteral(": Initializing connection...")))
                    retries.append(text.section(QLatin1Char(':'), 0, 0));
            }
            QCOMPARE(retries, (QStringList{"Attempt 2 of 6", "Attempt 3 of 6", "Attempt 4 of 6",
                                           "Attempt 5 of 6", "Attempt 6 of 6"}));
            QCOMPARE(notes, QStringList{QStringLiteral("The last attempt failed: ") + failure});
        }
        QVERIFY(!okWhileInitializing);
        QVERIFY(!finalBeforeTheEnd);
        QVERIFY(!f.connection->fLoginInProgress);

        // The last failure stays, with its cause and the two ways on.
        QVERIFY(f.form->isVisible());
        QCOMPARE(stateLabel(f.form), failure);
        QVERIFY(errorIconOn(f.form));
        QVERIFY(!busyOn(f.form));
        QVERIFY(okButton(f.form)->isHidden());
        QVERIFY(f.form->tryAgainButton()->isVisible());
        QCOMPARE(f.form->tryAgainButton()->text(), QStringLiteral("Try again"));
        auto *box = f.form->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
        QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Close"));
        QTest::qWait(100);
        QCOMPARE(f.finished, 6); // nothing more is tried on its own
        if (setup == QLatin1String("closed"))
            grabScreen(QStringLiteral("attempts-spent"));

        // Try again: a new series, shown as before.
        f.form->tryAgainButton()->click();
        QVERIFY(!f.form->isFinal());
        QVERIFY(f.form->tryAgainButton()->isHidden());
        QVERIFY(!okButton(f.form)->isHidden());
        QCOMPARE(box->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
        QTRY_VERIFY_WITH_TIMEOUT(f.finished == 7, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(stateLabel(f.form), failure + QStringLiteral(" Attempts left: 5"), 15000);

        // Escape (as Cancel) ends it at any time.
        QTest::keyClick(f.form, Qt::Key_Escape);
        QTRY_VERIFY(f.form.isNull());
        QTRY_VERIFY(!f.connection->fLoginInProgress);
        relay.shutdown();
    }

    // One login and one window per connection: a login asked for again while the window waits
    // to retry starts nothing beside it (the connection's login stays in progress between the
    // attempts), so no second window stands over the first. Once the attempts are spent, a new
    // login's window takes the place of the spent one.
    void oneLoginWindowPerConnection() {
        TAuthFlow f;
        f.connection->fPort = closedPort();
        QVERIFY(f.start(20, 400));
        const QPointer<TAuthForm> first = f.form;
        auto windows = [&f]() {
            int n = 0;
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *form = qobject_cast<TAuthForm *>(w);
                n += form && form->runtimeId() == f.connection->fRuntimeId && !form->uid().isEmpty() ? 1 : 0;
            }
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(first && !first->thread() && first->attempts() == 0 && !first->isFinal(),
                                 15000);
        QVERIFY(f.connection->fLoginInProgress);
        f.manager.tryLogin(*f.connection, 0, true, true, nullptr);
        QCOMPARE(windows(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(first && first->isFinal(), 60000);
        QCOMPARE(f.finished, 6);
        QTRY_VERIFY(!f.connection->fLoginInProgress);
        f.manager.tryLogin(*f.connection, 0, true, true, nullptr);
        QTRY_VERIFY(first.isNull());
        f.form = findForm(f.connection->fRuntimeId);
        QVERIFY(f.form);
        QCOMPARE(windows(), 1);
    }

    // The window is there as soon as the login starts, with a state the user can read, also
    // while the host does not answer at all; Cancel ends the attempt at once.
    void showsAtOnceAndCancelsAtOnce() {
        TAuthFlow f;
        TBacklogFullListener backlog;
        QVERIFY(backlog.isValid());
        f.connection->fPort = backlog.port();
        QVERIFY(f.start(20));
        QVERIFY(f.form->isVisible());
        QTRY_COMPARE(stateLabel(f.form), QStringLiteral("Initializing connection..."));
        QVERIFY(busyOn(f.form));
        QVERIFY(!errorIconOn(f.form));
        QVERIFY(f.form->thread() && f.form->thread()->isRunning());
        grabScreen(QStringLiteral("initializing"));

        QElapsedTimer clock;
        clock.start();
        f.form->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
            ->button(QDialogButtonBox::Cancel)
            ->click();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY(f.form.isNull());
        QTRY_VERIFY(!f.connection->fLoginInProgress);
        QCOMPARE(f.finished, 1);
    }

    // How each cause reads. Where an address was tried it is named, an IPv6 one in brackets.
    void failureTexts_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("peer");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("waited");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("text");
        using F = TChannelFailure;
        QTest::newRow("nothing known") << int(F::None) << int(F::Host) << "h" << 1 << 0 << ""
                                       << "";
        QTest::newRow("refused, IPv6") << int(F::Refused) << int(F::Host) << "::1" << 5650 << 0 << ""
                                       << "The host [::1]:5650 refused the connection.";
        QTest::newRow("relay refused") << int(F::Refused) << int(F::Relay) << "id.example" << 5655 << 0 << ""
                                       << "The ID server id.example:5655 refused the connection.";
        QTest::newRow("no answer to the connect")
            << int(F::NoAnswer) << int(F::Host) << "10.0.0.9" << 5650 << 5000 << ""
            << "The host 10.0.0.9:5650 did not answer within 5 s.";
        QTest::newRow("relay silent")
            << int(F::NoAnswer) << int(F::Relay) << "id.example" << 443 << 1500 << ""
            << "The ID server id.example:443 did not answer within 1.5 s.";
        QTest::newRow("relay too slow")
            << int(F::TooSlow) << int(F::Relay) << "id.example" << 5655 << 37512 << ""
            << "The ID server id.example:5655 answered too slowly: its answer was not complete after 37.5 s.";
        QTest::newRow("host too slow")
            << int(F::TooSlow) << int(F::Host) << "10.0.0.9" << 5650 << 60000 << ""
            << "The host 10.0.0.9:5650 answered too slowly: its answer was not complete after 60 s.";
        QTest::newRow("other connect error")
            << int(F::Unreachable) << int(F::Host) << "10.0.0.9" << 5650 << 0 << "Network unreachable"
            << "The host 10.0.0.9:5650 cannot be reached. Network unreachable";
        QTest::newRow("host closed") << int(F::Closed) << int(F::Host) << "127.0.0.1" << 5655 << 0 << ""
                                     << "The host closed the connection.";
        QTest::newRow("bad reply of the host") << int(F::BadReply) << int(F::Host) << "h" << 1 << 0 << ""
                                               << "The host's answer was not understood.";
        QTest::newRow("bad reply of the relay")
            << int(F::BadReply) << int(F::Relay) << "id.example" << 5655 << 0 << ""
            << "The answer of the ID server id.example:5655 was not understood.";
    }
    void failureTexts() {
        QFETCH(int, kind);
        QFETCH(int, peer);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(int, waited);
        QFETCH(QString, detail);
        QFETCH(QString, text);
        TChannelFailure failure;
        failure.kind = TChannelFailure::Kind(kind);
        failure.peer = TChannelFailure::Peer(peer);
        failure.host = host;
        failure.port = port;
        failure.waitedMs = waited;
        failure.detail = detail;
        QCOMPARE(TAuthForm::failureText(failure), text);
    }

    void oneTimePassword_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("cancelled") << false;
    }
    void oneTimePassword() {
        QFETCH(bool, accept);
        THostLogin::Script script;
        script.requireOtp = true;
        TAuthFlow f(script);
        f.connection->fSavePass = true;
        f.connection->setPassword(script.password);
        TModalAnswer user([accept, otp = script.otp](QWidget *modal) {
            auto *dialog = qobject_cast<TOTPRequestForm *>(modal);
            if (!dialog || !accept) {
                modal->close();
                return;
            }
            QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("edOtpText")), otp);
            grabScreen(QStringLiteral("one-time-password"));
            dialog->findChild<QPushButton *>(QStringLiteral("btnOk"))->click();
        });
        QVERIFY(f.start());
        QTRY_VERIFY_WITH_TIMEOUT(user.answered(), 15000);
        QCOMPARE(user.fClassName, QStringLiteral("TOTPRequestForm"));

        if (accept) {
            QVERIFY(f.waitLoggedOn());
            QTRY_VERIFY_WITH_TIMEOUT(f.form.isNull(), 20000);
            const THostLogin::Record r = f.lastRecord();
            const int at = codes(r.received).indexOf(12);
            QVERIFY(at >= 0);
            QCOMPARE(r.received.at(at).stringParam, script.otp);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(stateLabel(f.form), QStringLiteral("Authentication interrupted by user"),
                                  5000);
        QVERIFY(f.form->isVisible());
        QVERIFY(errorIconOn(f.form));
        QCOMPARE(f.form->thread()->fAuth->fState.load(), 80);
        QVERIFY(!codes(f.login.records().value(0).received).contains(12));

        // The attempt still runs (the host waits for the password); Escape closes the window
        // and stops it at once.
        QVERIFY(f.form->thread()->isRunning());
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(f.form, Qt::Key_Escape);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(f.form->uid().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(f.form.isNull(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!f.connection->fLoginInProgress, 20000);
        QVERIFY(!f.connection->fLoggedOn);
        QCOMPARE(f.finished, 1);
    }

    // A host that asks for a one-time password before its certificate was checked gets no
    // code: the user is not asked and the attempt ends with the certificate error.
    void otpBeforeCertificateCheckIsRefused() {
        THostLogin::Script script;
        script.otpBeforeMethods = true;
        TAuthFlow f(script);
        f.connection->fSavePass = true;
        f.connection->setPassword(script.password);
        TModalAnswer user([otp = script.otp](QWidget *modal) {
            if (auto *dialog = qobject_cast<TOTPRequestForm *>(modal)) {
                QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("edOtpText")), otp);
                dialog->findChild<QPushButton *>(QStringLiteral("btnOk"))->click();
            } else {
                modal->close();
            }
        });
        QVERIFY(f.start(20, 60000));
        QTRY_VERIFY_WITH_TIMEOUT(f.finished >= 1, 15000);
        QCOMPARE(f.finishedState, int(TMyViewerAuth::StateCertificateChanged));
        QVERIFY(!f.connection->fLoggedOn);
        const THostLogin::Record r = f.lastRecord();
        QVERIFY(codes(r.sent).contains(11));
        QVERIFY(!codes(r.received).contains(12));
        QVERIFY(!codes(r.received).contains(3));
        QVERIFY(!user.answered());
    }

    // While the certificate question is open nobody reads the host's messages; a host that
    // floods them ends the attempt instead of filling memory.
    void floodWhileAskingEndsTheAttempt() {
        THostLogin::Script script;
        // Past the window's bound of 256 messages within three turns of the host.
        script.fillerPerTurn = 100;
        script.fillerBytes = 16;
        TAuthFlow f(script);
        f.connection->fCertificate = TestCerts::makeSelfSigned(QStringLiteral("old host")).certificatePem;
        bool endedWhileAsking = false;
        TModalAnswer user(
            [&](QWidget *modal) {
                endedWhileAsking = f.finished >= 1;
                if (auto *box = qobject_cast<QMessageBox *>(modal))
                    box->button(QMessageBox::Cancel)->click();
                else
                    modal->close();
            },
            [&, clock = QDeadlineTimer(60000)]() { return f.finished >= 1 || clock.hasExpired(); });
        QVERIFY(f.start(20, 60000));
        QTRY_VERIFY_WITH_TIMEOUT(user.answered(), 90000);
        QVERIFY(endedWhileAsking);
        QCOMPARE(f.finishedState, int(TMyViewerAuth::StateUnknownError));
        QVERIFY(!codes(f.lastRecord().received).contains(3));
    }

    void noMethodOfferedWarnsAndCloses() {
        THostLogin::Script script;
        script.offeredMethods = 0;
        TAuthFlow f(script);
        QVERIFY(f.start());
        QMessageBox *warning = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&]() {
                for (QWidget *w : QApplication::topLevelWidgets()) {
                    auto *box = qobject_cast<QMessageBox *>(w);
                    if (box && box->isVisible())
                        warning = box;
                }
                return warning != nullptr;
            }(),
            15000);
        QCOMPARE(warning->text(),
                 QStringLiteral("At least one authorization method must be enabled on remote Host."));
        QCOMPARE(warning->icon(), QMessageBox::Warning);
        QVERIFY(!warning->isModal());
        QTRY_VERIFY_WITH_TIMEOUT(f.form.isNull(), 20000);
        QVERIFY(!f.connection->fLoggedOn);
        QPointer<QMessageBox> box(warning);
        warning->button(QMessageBox::Ok)->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(box.isNull());
    }

    // Methods the viewer does not carry out end the attempt with a text, without retries.
    void unsupportedMethodEndsTheAttempt_data() {
        QTest::addColumn<int>("preferred");
        QTest::addColumn<int>("offered");
        QTest::addColumn<QString>("text");
        QTest::newRow("system account (4)") << 3 << 5 << "Windows Security authentication error occurred";
        QTest::newRow("custom server (8)") << 4 << 9 << "Custom server security authentication error";
    }
    void unsupportedMethodEndsTheAttempt() {
        QFETCH(int, preferred);
        QFETCH(int, offered);
        QFETCH(QString, text);
        THostLogin::Script script;
        script.offeredMethods = offered;
        TAuthFlow f(script);
        f.connection->fPriorityAuthKind = preferred;
        QVERIFY(f.start(20, 50));
        QTRY_VERIFY_WITH_TIMEOUT(f.finished == 1, 15000);
        QVERIFY(f.form);
        QVERIFY(f.form->isVisible());
        QCOMPARE(stateLabel(f.form), text);
        QVERIFY(errorIconOn(f.form));
        QVERIFY(!busyOn(f.form));
        QTest::qWait(300);
        QCOMPARE(f.finished, 1);
        QCOMPARE(f.form->attempts(), 0);
        QVERIFY(f.form);
        QVERIFY(!codes(f.lastRecord().received).contains(3));
    }

    // The window's close returns as soon as the login thread has stopped, even while the
    // host keeps the attempt waiting in the handshake.
    void closingDuringAttemptReturnsAtOnce() {
        THostLogin::Script script;
        script.silentInHandshake = true;
        TAuthFlow f(script);
        QVERIFY(f.start());
        QTRY_VERIFY_WITH_TIMEOUT(f.host.connectionCount() >= 1, 20000);
        QTest::qWait(100);
        QVERIFY(f.form->thread()->isRunning());
        QElapsedTimer clock;
        clock.start();
        f.form->close();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(f.form.isNull(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!f.connection->fLoginInProgress, 20000);
        QCOMPARE(f.finished, 1);
    }
};

QTEST_MAIN(TestAuthForm)
#include "tst_authform.moc"
