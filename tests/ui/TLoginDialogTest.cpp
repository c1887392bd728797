// The "Database Login" dialog that the engine's login questions reach through
// the application object: what it shows, what it answers, and that the
// password stays out of everything a screen reader or a later question sees.

#include "UiTestSupport.h"

#include "LoginPrompt.h"
#include "TApplication.h"
#include "TFont.h"
#include "TLoginDialog.h"
#include "TModalLoginDialogs.h"
#include "TScale.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Drives the modal login dialog from inside its own event loop. A test calls askAndDrive, which
// blocks in the engine's prompt while a timer finds the dialog and runs the test's lambda on it;
// the lambda must close it by a button, a key or reject(). Expectations about widgets run inside
// the lambda, those about the answer after the call returns. All tests share the application
// object made by this environment, so the fixture resets its login dialogs before each test. The
// last checks on message text and on Secret need no dialog.
const auto* const appEnvironment = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment);

// No label, hint or message used here contains this text, so finding it among collected texts
// means the typed password got out. It is plain ASCII, which makes fromLatin1 exact.
const char* const kPassword = "s3cret-Pa55";

// Runs `drive` on the dialog once it is shown modally, then asks through the
// engine's prompt as a driver does.
std::optional<engine::LoginAnswer> askAndDrive(const engine::LoginRequest& request,
                                               std::function<void(ui::TLoginDialog&)> drive)
{
    bool driven = false;
    // Declared before it is assigned because the lambda names itself to arm the timer again.
    std::function<void()> poll;
    poll = [&] {
        // The cast gives null both when no modal widget is up yet and when another kind of widget
        // is; either way the search is repeated 10 ms later.
        auto* dialog = qobject_cast<ui::TLoginDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            QTimer::singleShot(10, poll);
            return;
        }
        // Set before the lambda runs, so a fatal assertion that leaves the lambda early still
        // counts as driven.
        driven = true;
        drive(*dialog);
    };
    // Must be queued before ask(), which does not return until the dialog is closed; the timer
    // then fires in the dialog's own event loop.
    QTimer::singleShot(0, poll);
    engine::LoginPrompt* prompt = engine::loginPrompt();
    EXPECT_NE(prompt, nullptr);
    auto answer = prompt ? prompt->ask(request) : std::nullopt;
    // Catches a prompt that answers without showing the dialog; otherwise the expectations in the
    // lambda would be skipped unnoticed.
    EXPECT_TRUE(driven);
    return answer;
}

// Every text the accessibility tree gives of a widget and all below it.
void collectAccessibleTexts(QAccessibleInterface* node, QStringList& out, int depth = 0)
{
    // Children may have no interface, hence the null check. The root has depth 0, so nodes down to
    // depth 20 are read and anything deeper is cut off, which bounds the recursion.
    if (!node || depth > 20)
        return;
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Value, QAccessible::Description, QAccessible::Help})
        out << node->text(t);
    // An edit field can give its content through this interface as well as through the Value text
    // above, so both are collected.
    if (QAccessibleTextInterface* text = node->textInterface())
        out << text->text(0, text->characterCount());
    if (QAccessibleValueInterface* value = node->valueInterface())
        out << value->currentValue().toString();
    for (int i = 0; i < node->childCount(); ++i)
        collectAccessibleTexts(node->child(i), out, depth + 1);
}

class LoginDialog : public ::testing::Test {
protected:
    // Null brings back the application's own modal dialogs, which the first test confirms, so
    // nothing set by an earlier test remains.
    void SetUp() override { ui::Application->setLoginDialogs(nullptr); }
};

TEST_F(LoginDialog, TheApplicationHandsItsDialogsToTheEngine)
{
    // Compares addresses: the engine must hold the very object the application owns, not another
    // of the same type.
    EXPECT_EQ(engine::loginPrompt(), &ui::Application->loginDialogs());
    EXPECT_NE(dynamic_cast<ui::TModalLoginDialogs*>(engine::loginPrompt()), nullptr);
}

TEST_F(LoginDialog, ShowsAliasAndUserAndAnswersWhatWasTyped)
{
    // The third value is the error of the previous try and the fourth the number of this try; an
    // empty error keeps the error label hidden.
    engine::LoginRequest request{"Lab 2 v2", "clerk", "", 1, "", ""};
    auto answer = askAndDrive(request, [](ui::TLoginDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Database Login"));
        EXPECT_TRUE(d.isModal());
        auto* alias = d.findChild<QLabel*>(QStringLiteral("alias"));
        ASSERT_NE(alias, nullptr);
        EXPECT_EQ(alias->text(), QStringLiteral("Lab 2 v2"));
        EXPECT_EQ(d.userEdit()->text(), QStringLiteral("clerk"));
        EXPECT_FALSE(d.userEdit()->isReadOnly());
        EXPECT_EQ(d.passwordEdit()->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(d.passwordEdit()->text().isEmpty());
        EXPECT_FALSE(d.errorLabel()->isVisible());
        EXPECT_EQ(d.okButton()->text(), QStringLiteral("OK"));
        EXPECT_EQ(d.cancelButton()->text(), QStringLiteral("Cancel"));
        // The user name is given, so typing goes to the password.
        EXPECT_EQ(d.focusWidget(), d.passwordEdit());
        QTest::keyClicks(d.passwordEdit(), QString::fromLatin1(kPassword));

        // Collected after typing and before OK, while the field really holds the password.
        QStringList texts;
        collectAccessibleTexts(QAccessible::queryAccessibleInterface(&d), texts);
        for (const QString& t : texts)
            EXPECT_FALSE(t.contains(QString::fromLatin1(kPassword))) << t.toStdString();
        // Shows that the tree was really walked: an empty list would pass the loop above without
        // checking anything.
        EXPECT_TRUE(texts.contains(QStringLiteral("Password")));
        EXPECT_TRUE(texts.contains(QStringLiteral("User name")));

        QTest::mouseClick(d.okButton(), Qt::LeftButton);
    });
    // Stops here on an empty optional, which the next lines would otherwise dereference.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->user, "clerk");
    EXPECT_STREQ(answer->password.data(), kPassword);
}

TEST_F(LoginDialog, TheUserNameCanBeChangedAndEnterAccepts)
{
    auto answer = askAndDrive({"Lab 2 v2", "", "", 1, "", ""}, [](ui::TLoginDialog& d) {
        // With no user name given, the focus starts in the user field instead of the password
        // field.
        EXPECT_EQ(d.focusWidget(), d.userEdit());
        d.userEdit()->setText(QStringLiteral("учётчик"));
        QTest::keyClick(d.userEdit(), Qt::Key_Tab);
        EXPECT_EQ(d.focusWidget(), d.passwordEdit());
        QTest::keyClicks(d.passwordEdit(), QStringLiteral("pw"));
        QTest::keyClick(d.passwordEdit(), Qt::Key_Return);
    });
    ASSERT_TRUE(answer);
    // The name leaves the dialog as UTF-8, so text outside ASCII must survive the way from QString
    // to std::string.
    EXPECT_EQ(answer->user, "учётчик");
    EXPECT_STREQ(answer->password.data(), "pw");
}

TEST_F(LoginDialog, CancelAndEscapeAnswerNothing)
{
    for (bool escape : {false, true}) {
        auto answer = askAndDrive({"Lab 2 v2", "clerk", "", 1, "", ""}, [escape](ui::TLoginDialog& d) {
            // Something is typed first, so the test also shows that text already entered does not
            // come back as an answer.
            QTest::keyClicks(d.passwordEdit(), QStringLiteral("typed"));
            if (escape)
                QTest::keyClick(d.passwordEdit(), Qt::Key_Escape);
            else
                QTest::mouseClick(d.cancelButton(), Qt::LeftButton);
        });
        EXPECT_FALSE(answer) << (escape ? "Escape" : "Cancel");
    }
}

TEST_F(LoginDialog, AfterARefusedTryShowsTheServersMessageWithAnEmptyPassword)
{
    const std::string message = "password authentication failed for user \"clerk\"";
    auto answer = askAndDrive({"Lab 2 v2", "clerk", message, 2, "", ""}, [&](ui::TLoginDialog& d) {
        EXPECT_TRUE(d.errorLabel()->isVisible());
        EXPECT_EQ(d.errorLabel()->text(), QString::fromStdString(message));
        // The message comes from the server, so markup in it must appear as characters and not be
        // interpreted.
        EXPECT_EQ(d.errorLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(d.passwordEdit()->text().isEmpty());
        EXPECT_EQ(d.userEdit()->text(), QStringLiteral("clerk"));
        QTest::keyClicks(d.passwordEdit(), QStringLiteral("second"));
        QTest::mouseClick(d.okButton(), Qt::LeftButton);
    });
    ASSERT_TRUE(answer);
    EXPECT_STREQ(answer->password.data(), "second");
}

TEST_F(LoginDialog, IsInTheWindowsFontAndGivesUpThePasswordWhenAnswered)
{
    ui::TLoginDialog d({"Lab 2 v2", "clerk", "", 1, "", ""});
    QTest::keyClicks(d.passwordEdit(), QStringLiteral("gone"));
    // Works on a dialog that was never shown or accepted: the answer is read straight from the
    // fields, and the password field is emptied by the same call.
    const engine::LoginAnswer answer = d.takeAnswer();
    EXPECT_STREQ(answer.password.data(), "gone");
    EXPECT_TRUE(d.passwordEdit()->text().isEmpty());

    // With no main form, the font is the one every form starts with.
    bool checked = false;
    askAndDrive({"Lab 2 v2", "clerk", "", 1, "", ""}, [&](ui::TLoginDialog& shown) {
        const QFont expected = ui::TFont().toQFont(ui::TScale::forScreen(QGuiApplication::primaryScreen(), 96));
        EXPECT_EQ(shown.font().family(), expected.family());
        EXPECT_EQ(shown.font().pixelSize(), expected.pixelSize());
        // Records that the lambda ran to this point; the answer is of no use here because reject()
        // gives none.
        checked = true;
        shown.reject();
    });
    EXPECT_TRUE(checked);
}

// Where the login goes and why a password file was not used: the server on a
// line of its own, the server's words without libpq's frame around them, and
// the hint about a password file that others may read.
TEST_F(LoginDialog, ShowsTheServerTheServersWordsAndThePasswordFilesHint)
{
    engine::LoginRequest request;
    request.alias = "Lab 2 v2";
    request.user = "clerk";
    request.server = "db.example.org:5432/persons";
    // Only the part after "FATAL:" and its two blanks is expected in the error label; host,
    // address and port are cut away.
    request.error = "connection to server at \"db.example.org\" (192.0.2.7), port 5432 failed: FATAL:  password "
                    "authentication failed for user \"clerk\"";
    request.attempt = 2;
    request.hint = "The password file /home/clerk/.pgpass was not read: its mode is 0644, and it is read only with "
                   "mode 0600 (chmod 600 /home/clerk/.pgpass)";
    askAndDrive(request, [&](ui::TLoginDialog& d) {
        EXPECT_TRUE(d.serverLabel()->isVisible());
        EXPECT_EQ(d.serverLabel()->text(), QStringLiteral("db.example.org:5432/persons"));
        EXPECT_EQ(d.serverLabel()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(d.errorLabel()->isVisible());
        EXPECT_EQ(d.errorLabel()->text(), QStringLiteral("password authentication failed for user \"clerk\""));
        EXPECT_TRUE(d.hintLabel()->isVisible());
        EXPECT_EQ(d.hintLabel()->text(), QString::fromStdString(request.hint));
        EXPECT_EQ(d.hintLabel()->textFormat(), Qt::PlainText);

        QTest::keyClicks(d.passwordEdit(), QString::fromLatin1(kPassword));
        QStringList texts;
        collectAccessibleTexts(QAccessible::queryAccessibleInterface(&d), texts);
        // The server's name must be readable by a screen reader, since it tells the user where the
        // password will go.
        EXPECT_TRUE(texts.contains(QStringLiteral("db.example.org:5432/persons"))) << texts.join(u'|').toStdString();
        for (const QString& t : texts)
            EXPECT_FALSE(t.contains(QString::fromLatin1(kPassword))) << t.toStdString();
        // Looks at the labels directly too, whether or not the accessibility tree reported their
        // text.
        for (const QLabel* label : d.findChildren<QLabel*>())
            EXPECT_FALSE(label->text().contains(QString::fromLatin1(kPassword)));
        d.reject();
    });

    // Without a server (a request that names none) and without a hint, their
    // lines do not show.
    askAndDrive({"Lab 2 v2", "clerk", "", 1, "", ""}, [](ui::TLoginDialog& d) {
        EXPECT_FALSE(d.serverLabel()->isVisible());
        EXPECT_FALSE(d.hintLabel()->isVisible());
        d.reject();
    });
}

TEST(LoginDialogText, TheServersWordsWithoutLibpqsFrame)
{
    struct Case {
        const char* libpq;
        const char* shown;
    };
    // The cases are a TCP frame, a socket frame, a bare "FATAL:" and neither. The last one must
    // stay whole: cutting at any colon would turn "fe_sendauth: no password supplied" into "no
    // password supplied".
    for (const Case& c : {
             Case{"connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication failed "
                  "for user \"clerk\"",
                  "password authentication failed for user \"clerk\""},
             Case{"connection to server on socket \"/run/postgresql/.s.PGSQL.5432\" failed: FATAL:  role "
                  "\"clerk\" does not exist",
                  "role \"clerk\" does not exist"},
             Case{"FATAL:  no pg_hba.conf entry for host \"10.0.0.1\"", "no pg_hba.conf entry for host \"10.0.0.1\""},
             Case{"fe_sendauth: no password supplied", "fe_sendauth: no password supplied"},
         }) {
        EXPECT_EQ(ui::TLoginDialog::serverMessage(c.libpq), QString::fromUtf8(c.shown));
    }
}

// The title bar a window manager draws holds the whole "Database Login": the
// dialog is at least as wide as the title needs in the desktop's font, with
// room for the window's icon and buttons beside it.
TEST_F(LoginDialog, IsWideEnoughForItsWholeTitle)
{
    ui::TLoginDialog d({"Lab 2 v2", "clerk", "", 1, "", ""});
    d.show();
    // Lets the pending show and layout events run, so that width() below is the width the dialog
    // really has.
    QCoreApplication::processEvents();
    const QFontMetrics desktop(QApplication::font());
    const int title = desktop.horizontalAdvance(QStringLiteral("Database Login"));
    // The four font heights stand for the icon and buttons: with a height of 16 and a title of 110
    // pixels, at least 174 are needed.
    EXPECT_GE(d.minimumWidth(), title + 4 * desktop.height()) << "title " << title;
    EXPECT_GE(d.width(), d.minimumWidth());
    // The larger need wins: the contents' own minimum may exceed the title's width, and the title
    // must never narrow it.
    EXPECT_EQ(d.minimumWidth(), std::max(d.minimumSizeHint().width(), ui::TLoginDialog::widthForTitle(d.windowTitle())));
    // In a bold title font a third wider, as some themes draw it, it still fits.
    QFont bold = QApplication::font();
    bold.setBold(true);
    EXPECT_GE(d.width(), QFontMetrics(bold).horizontalAdvance(d.windowTitle()) + 4 * desktop.height());
}

TEST(Secret, ClearsItsBytesAndMovesWithoutCopying)
{
    engine::Secret a(std::string("abc"));
    engine::Secret b(std::move(a));
    // Reading the moved-from object is intended: it must be empty, so that only one object holds
    // the bytes.
    EXPECT_TRUE(a.empty());
    EXPECT_STREQ(b.data(), "abc");
    b.clear();
    EXPECT_TRUE(b.empty());
    // After clear(), data() must still point to an empty C string; a null pointer would fail this
    // comparison.
    EXPECT_STREQ(b.data(), "");
}

} // namespace
