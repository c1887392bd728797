// The application object: its title, the error report, the start-up failure
// box, the message boxes, the creation of forms and the run loop.

#include "UiTestSupport.h"

#include "EDBEngineError.h"
#include "EDatabaseError.h"
#include "EReadError.h"
#include "TApplication.h"
#include "TButton.h"
#include "TForm.h"
#include "TFormReader.h"
#include "TModalMessageBoxes.h"

#include <QApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Added during static initialisation because googletest must know its global environments before
// RUN_ALL_TESTS. Googletest owns the object from then on, so nothing here deletes it.
const auto* const appEnvironment = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment);

using ui::TApplication;
using ui::TMessageBoxes;

// ---------------------------------------------------------------------------
// Title

struct TitleCase {
    const char* path;
    const char* title;
};

class TitleFromExecutable : public ::testing::TestWithParam<TitleCase> {};

// Directories go before the cut at the first stop: "/opt/lab.v2/bin/PERSONS" gives "Persons",
// while cutting first would end at "/opt/lab". The first character keeps its case and is never
// raised, so "pERSONS" gives "persons".
TEST_P(TitleFromExecutable, CutsAtFirstStopAndLowersAllButTheFirst)
{
    EXPECT_EQ(TApplication::titleFromExecutable(QString::fromUtf8(GetParam().path)),
              QString::fromUtf8(GetParam().title));
}

// The backslash separates directories as well as the slash. A name that begins with the stop, a
// path that ends in a separator and an empty path all leave an empty title.
INSTANTIATE_TEST_SUITE_P(
    Names, TitleFromExecutable,
    ::testing::Values(TitleCase{"LAB.V2.EXE", "Lab"}, TitleCase{"PERSONS.EXE", "Persons"},
                      TitleCase{"persons", "persons"}, TitleCase{"/usr/bin/persons", "persons"},
                      TitleCase{"a.b.c", "a"}, TitleCase{"/opt/lab.v2/bin/PERSONS", "Persons"},
                      TitleCase{"C:\\LAB2\\PROJECT1.EXE", "Project1"}, TitleCase{"pERSONS", "persons"},
                      TitleCase{"ЛАБА.EXE", "Лаба"}, TitleCase{".hidden", ""}, TitleCase{"/usr/bin/", ""},
                      TitleCase{"", ""}));

TEST(ApplicationTitle, IsTheRunningExecutablesAndQtsApplicationName)
{
    // Computed from the running file, so this part holds wherever the test binary lies.
    const QString expected = TApplication::titleFromExecutable(QCoreApplication::applicationFilePath());
    EXPECT_EQ(ui::Application->title(), expected);
    EXPECT_EQ(QCoreApplication::applicationName(), expected);
    // The name keeps its case here, while the title of the same file is "Tapplicationtest". The
    // literal ties the test to the name of its executable.
    EXPECT_EQ(ui::Application->exeName(), QStringLiteral("TApplicationTest"));
}

// ---------------------------------------------------------------------------
// Full stop

struct StopCase {
    // Becomes the last part of the test's name, so it must be unique in the list and hold only
    // characters googletest allows there.
    const char* name;
    const char* text;
    const char* shown;
};

class WithFullStop : public ::testing::TestWithParam<StopCase> {};

// The last character's code is compared with that of the stop, 2E hex. Comma (2C) and hyphen (2D)
// lie below it and leave the text alone; the slash (2F) is the first one above and gets a stop.
// Letters and digits lie higher still, Cyrillic ones included. An empty text has no last character
// and stays empty.
TEST_P(WithFullStop, AddsOneOnlyAfterACharacterAboveTheStop)
{
    EXPECT_EQ(TApplication::withFullStop(QString::fromUtf8(GetParam().text)), QString::fromUtf8(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    LastCharacter, WithFullStop,
    ::testing::Values(StopCase{"letter", "abc", "abc."}, StopCase{"stop", "abc.", "abc."},
                      StopCase{"hyphen", "abc-", "abc-"}, StopCase{"parenthesis", "abc)", "abc)"},
                      StopCase{"comma", "abc,", "abc,"}, StopCase{"blank", "abc ", "abc "},
                      StopCase{"slash", "abc/", "abc/."}, StopCase{"digit", "line 5", "line 5."},
                      StopCase{"cyrillic", "Ошибка", "Ошибка."}, StopCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Class names

namespace outer {
struct Inner : std::runtime_error {
    Inner() : std::runtime_error("inner") {}
};
// A template, so that the class name contains a second qualified name inside its angle brackets.
template<class T>
struct Wrapper : std::runtime_error {
    Wrapper() : std::runtime_error("wrapped") {}
};
} // namespace outer

TEST(ErrorClassName, DropsTheNamespacesOfTheClassOnly)
{
    EXPECT_EQ(TApplication::errorClassName(engine::EDBEngineError(engine::ErrorKind::AliasUnknown, "x")),
              QStringLiteral("EDBEngineError"));
    EXPECT_EQ(TApplication::errorClassName(db::EDatabaseError("Query1", "x")), QStringLiteral("EDatabaseError"));
    EXPECT_EQ(TApplication::errorClassName(ui::EReadError("x")), QStringLiteral("EReadError"));
    EXPECT_EQ(TApplication::errorClassName(std::runtime_error("x")), QStringLiteral("runtime_error"));
    EXPECT_EQ(TApplication::errorClassName(outer::Inner()), QStringLiteral("Inner"));
    // Only the qualifiers in front of the template's own name go. Cutting after the last "::" of
    // the whole string would leave "Inner>". The spelling "(anonymous namespace)" is the one GCC
    // and Clang use.
    EXPECT_EQ(TApplication::errorClassName(outer::Wrapper<outer::Inner>()),
              QStringLiteral("Wrapper<(anonymous namespace)::outer::Inner>"));
}

// ---------------------------------------------------------------------------
// Error report

class ErrorReport : public ::testing::Test {
protected:
    void SetUp() override { boxes = &uitest::recordMessageBoxes(); }

    // Expects exactly one box in the record, so a test may cause just one report before calling
    // it.
    void expectOneErrorBox(const QString& text)
    {
        // Fatal, because front() on an empty record is undefined. Inside a helper it leaves only
        // the helper, and the calling test runs on.
        ASSERT_EQ(boxes->shown.size(), 1u);
        const TMessageBoxes::Box& box = boxes->shown.front();
        EXPECT_EQ(box.title, ui::Application->title());
        EXPECT_EQ(box.text, text);
        EXPECT_EQ(box.icon, TMessageBoxes::Icon::Error);
        EXPECT_EQ(box.buttons, TMessageBoxes::Buttons(QMessageBox::Ok));
    }

    // Not owned; set anew by SetUp before each test body.
    uitest::RecordingMessageBoxes* boxes = nullptr;
};

TEST_F(ErrorReport, ShowsTheTextWithAFullStopUnderTheTitle)
{
    // The component's name and ": " come from the error itself; the report adds only the stop,
    // since the text ends in a letter.
    ui::Application->handleException(db::EDatabaseError("Query1", "Dataset not in edit or insert mode"));
    expectOneErrorBox(QStringLiteral("Query1: Dataset not in edit or insert mode."));
}

TEST_F(ErrorReport, ShowsUnicodeTextAsItIs)
{
    // The narrow text of a standard error is read as UTF-8, so this source must be stored and
    // compiled as UTF-8 too.
    ui::Application->handleException(std::runtime_error("Поле 'Famil' должно иметь значение"));
    expectOneErrorBox(QStringLiteral("Поле 'Famil' должно иметь значение."));
}

TEST_F(ErrorReport, TheSilentErrorShowsNothing)
{
    ui::Application->handleException(db::EAbort());
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(ErrorReport, TheDataLayerReachesItThroughItsReporter)
{
    // Nothing of the ui namespace is called here: the box appears only if the data layer's report
    // is routed to the application object.
    db::reportError(engine::EDBEngineError(engine::ErrorKind::KeyViolation, "Key violation"));
    expectOneErrorBox(QStringLiteral("Key violation."));
}

TEST_F(ErrorReport, GuardedPassesAStandardErrorToTheReport)
{
    ui::guarded([] { throw db::EDatabaseError("Table1", "Cannot modify a read-only dataset"); });
    expectOneErrorBox(QStringLiteral("Table1: Cannot modify a read-only dataset."));
}

TEST_F(ErrorReport, GuardedReportsAnErrorOfNoStandardType)
{
    // An int has no what() to show, so a fixed text takes its place. It must still be caught, or
    // it would leave guarded and fail the test.
    ui::guarded([] { throw 42; });
    expectOneErrorBox(QStringLiteral("Unknown exception."));
}

TEST_F(ErrorReport, GuardedStaysSilentForTheSilentError)
{
    ui::guarded([] { throw db::EAbort(); });
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(ErrorReport, GuardedRunsTheBodyAndShowsNothingWhenItSucceeds)
{
    // A count and not a flag, so that a body run twice would fail as well.
    int calls = 0;
    ui::guarded([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(boxes->shown.empty());
}

// ---------------------------------------------------------------------------
// Start-up failure

engine::EDBEngineError raiseHere() { return engine::EDBEngineError(engine::ErrorKind::AliasUnknown, "here"); }
// Stands apart from raiseHere so that the two errors are constructed at different places in the
// code. Both are returned, not thrown: the address is already fixed by then.
engine::EDBEngineError raiseThere() { return engine::EDBEngineError(engine::ErrorKind::AliasUnknown, "there"); }

// Returns the hexadecimal digits between " at " and the stop that ends the first line. Without a
// match the result is empty, so two texts that lack an address would compare equal; the tests
// below also hold a check that fails in that case.
QString addressIn(const QString& text)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral(" at ([0-9A-F]+)\\.\n")).match(text);
    return m.captured(1);
}

TEST(StartupFailure, ShowsClassModuleAddressAndTextInAnApplicationErrorBox)
{
    auto& boxes = uitest::recordMessageBoxes();
    ui::Application->showStartupFailure(
        engine::EDBEngineError(engine::ErrorKind::AliasUnknown, "Unknown database alias: Lab 2 v2"));

    ASSERT_EQ(boxes.shown.size(), 1u);
    const TMessageBoxes::Box& box = boxes.shown.front();
    EXPECT_EQ(box.title, QStringLiteral("Application Error"));
    EXPECT_EQ(box.icon, TMessageBoxes::Icon::Error);
    // The address is padded to two digits for each byte of a pointer: %1 becomes 16 where pointers
    // have 8 bytes and 8 where they have 4. The anchors make the pattern cover the whole text.
    const QRegularExpression format(
        QStringLiteral("^Exception EDBEngineError in module TApplicationTest at [0-9A-F]{%1}\\.\n"
                       "Unknown database alias: Lab 2 v2\\.$")
            .arg(sizeof(void*) * 2));
    EXPECT_TRUE(format.match(box.text).hasMatch()) << box.text.toStdString();
}

TEST(StartupFailure, TextFollowsTheFullStopRuleAndNamesTheDataLayersClass)
{
    // The message ends in a hyphen, which lies below the stop, so nothing is added to it. The stop
    // before the line break belongs to the first sentence and is there regardless.
    const QString text =
        TApplication::startupFailureText(db::EDatabaseError("Table1", "Table is busy-"), QStringLiteral("persons"), nullptr);
    EXPECT_TRUE(text.startsWith(QStringLiteral("Exception EDatabaseError in module persons at "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(".\nTable1: Table is busy-"))) << text.toStdString();
}

TEST(StartupFailure, AnEngineErrorGivesTheAddressWhereItWasRaised)
{
    const engine::EDBEngineError here = raiseHere();
    const engine::EDBEngineError there = raiseThere();
    // Used only for their addresses, as two different places of reporting.
    int a = 0, b = 0;
    const QString m = QStringLiteral("persons");
    // Where it is reported does not matter; where it was raised does.
    EXPECT_EQ(addressIn(TApplication::startupFailureText(here, m, &a)),
              addressIn(TApplication::startupFailureText(here, m, &b)));
    // The place of reporting is the same null for both, so a difference can come only from the
    // errors. Two empty results would fail here.
    EXPECT_NE(addressIn(TApplication::startupFailureText(here, m, nullptr)),
              addressIn(TApplication::startupFailureText(there, m, nullptr)));
}

TEST(StartupFailure, AnyOtherErrorGivesTheAddressWhereItWasReported)
{
    // Offers two addresses exactly 8 bytes apart within one object; its contents are never read.
    static const char code[16] = {};
    const std::runtime_error e("plain");
    const QString m = QStringLiteral("persons");
    const QString at0 = addressIn(TApplication::startupFailureText(e, m, code));
    const QString at8 = addressIn(TApplication::startupFailureText(e, m, code + 8));
    ASSERT_FALSE(at0.isEmpty());
    // Only the distance is compared, so the test needs no knowledge of where the array was loaded.
    // An empty at0 would be read as 0, hence the check before it.
    EXPECT_EQ(at8.toULongLong(nullptr, 16) - at0.toULongLong(nullptr, 16), 8u);
}

// ---------------------------------------------------------------------------
// Message boxes

TEST(MessageBox, PassesItsSettingsAndReturnsTheAnswer)
{
    auto& boxes = uitest::recordMessageBoxes();
    // Differs from the default button passed below, so an answer taken from the default would be
    // noticed.
    boxes.answers.push_back(QMessageBox::Cancel);
    const auto answer = ui::Application->messageBox(QStringLiteral("Delete record?"), QStringLiteral("Confirm"),
                                                    QMessageBox::Ok | QMessageBox::Cancel,
                                                    TMessageBoxes::Icon::Question, QMessageBox::Ok);
    EXPECT_EQ(answer, QMessageBox::Cancel);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Confirm"));
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Delete record?"));
    EXPECT_EQ(boxes.shown[0].icon, TMessageBoxes::Icon::Question);
    EXPECT_EQ(boxes.shown[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(boxes.shown[0].defaultButton, QMessageBox::Ok);
}

TEST(MessageBox, WithoutCaptionIsTitledWithTheApplicationsTitle)
{
    auto& boxes = uitest::recordMessageBoxes();
    ui::Application->messageBox(QStringLiteral("Done"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, ui::Application->title());
}

// The real boxes, answered from the keyboard once they are up.
struct KeyCase {
    const char* name;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    Qt::Key key;
    QMessageBox::StandardButton expected;
};

class ModalMessageBox : public ::testing::TestWithParam<KeyCase> {};

TEST_P(ModalMessageBox, AnswersTheKeyLikeTheWindowSystemsBoxes)
{
    const KeyCase& c = GetParam();
    QString shownText;
    // Starts as a value other than the expected one, so the test fails if no box was ever found.
    Qt::TextFormat shownFormat = Qt::AutoText;
    // Queued before the box opens, because show() blocks until it is answered; the box's own event
    // loop then runs this. The box is looked up among the top-level windows since show() does not
    // hand it out, and it is read before the key closes it.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                shownText = box->text();
                shownFormat = box->textFormat();
                QTest::keyClick(box, c.key);
            }
        }
    });
    ui::TModalMessageBoxes boxes;
    const auto answer = boxes.show({QStringLiteral("Persons"), QStringLiteral("a <b>plain</b> text"),
                                    TMessageBoxes::Icon::Question, c.buttons, c.defaultButton, {}});
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(shownText, QStringLiteral("a <b>plain</b> text"));
    // Under AutoText Qt would take the tags for markup and show a bold word; plain text shows them
    // as written.
    EXPECT_EQ(shownFormat, Qt::PlainText);
}

// Where Escape meets two buttons, the default is the one not expected, so the case fails if Escape
// acts like Enter. With a single Ok button, Escape has to give Ok.
INSTANTIATE_TEST_SUITE_P(
    Keys, ModalMessageBox,
    ::testing::Values(
        KeyCase{"EnterTakesTheDefault", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, Qt::Key_Return,
                QMessageBox::Ok},
        KeyCase{"EnterTakesADefaultCancel", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel,
                Qt::Key_Return, QMessageBox::Cancel},
        KeyCase{"EscapeCancels", QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, Qt::Key_Escape,
                QMessageBox::Cancel},
        KeyCase{"EscapeSaysNo", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, Qt::Key_Escape, QMessageBox::No},
        KeyCase{"EscapeClosesAnOkBox", QMessageBox::Ok, QMessageBox::Ok, Qt::Key_Escape, QMessageBox::Ok}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Forms

class TFailingComponent : public QObject {
    Q_OBJECT

public:
    // Invokable so that the component can be created through its meta-object, which is all that
    // registerClass receives.
    Q_INVOKABLE explicit TFailingComponent(QObject* owner = nullptr)
        : QObject(owner)
    {
    }
    Q_INVOKABLE void loaded()
    {
        // Noted before the throw, as this is the last moment the test can learn which form was
        // being loaded.
        formSeen = qobject_cast<ui::TForm*>(parent());
        throw engine::EDBEngineError(engine::ErrorKind::TableMissing, "Table does not exist: Chelovek");
    }

    // Static because the component goes with its form, and a QPointer because that turns null by
    // itself when the form is destroyed.
    static inline QPointer<ui::TForm> formSeen;
};

// The MEMBER property makes the field reachable by name through the meta-object, so the name must
// match the object's name in the description.
class TAppForm : public ui::TForm {
    Q_OBJECT
    Q_PROPERTY(ui::TButton* Button1 MEMBER Button1)

public:
    ui::TButton* Button1 = nullptr;
};

// Has no description of its own; its class name decides which resource is looked for.
class TResourcelessForm : public ui::TForm {
    Q_OBJECT
};

const char* const appForm = R"(object Form1: TAppForm
  Caption = 'Form1'
  object Button1: TButton
    Caption = 'Open'
  end
end
)";

// The button comes before the failing component, so the form already has a child when the load
// breaks off.
const char* const failingForm = R"(object Form1: TAppForm
  object Button1: TButton
  end
  object Table1: TFailingComponent
  end
end
)";

class CreateForm : public ::testing::Test {
protected:
    // Must come before any description that names TFailingComponent is read; once for the whole
    // suite is enough.
    static void SetUpTestSuite() { ui::TFormReader::registerClass(TFailingComponent::staticMetaObject); }
};

TEST_F(CreateForm, FromItsDescriptionMakesTheMainFormWithItsFields)
{
    TAppForm* form = nullptr;
    ui::Application->createForm(form, QString::fromUtf8(appForm));
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(ui::Application->mainForm(), form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Form1"));
    ASSERT_NE(form->Button1, nullptr);
    EXPECT_EQ(form->Button1->text(), QStringLiteral("Open"));
    delete form;
    // Deleting the form has to clear the application's pointer too. The other tests here rely on
    // starting without a main form.
    EXPECT_EQ(ui::Application->mainForm(), nullptr);
}

TEST_F(CreateForm, WithoutADescriptionFailsAndLeavesNoForm)
{
    TResourcelessForm* form = nullptr;
    try {
        ui::Application->createForm(form);
        // FAIL records the failure and returns without throwing, so the catch below does not take
        // it for the expected error.
        FAIL() << "no error";
    } catch (const ui::EReadError& e) {
        EXPECT_STREQ(e.what(), "Form description :/forms/TResourcelessForm.form not found");
    }
    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(ui::Application->mainForm(), nullptr);
}

TEST_F(CreateForm, AFailedLoadPassesTheErrorOnAndDestroysTheForm)
{
    TAppForm* form = nullptr;
    try {
        ui::Application->createForm(form, QString::fromUtf8(failingForm));
        FAIL() << "no error";
    } catch (const engine::EDBEngineError& e) {
        EXPECT_STREQ(e.what(), "Table does not exist: Chelovek");
    }
    EXPECT_EQ(form, nullptr);
    // Null would also be the value had loaded() never run, but the error text caught above shows
    // that it did.
    EXPECT_TRUE(TFailingComponent::formSeen.isNull());
    EXPECT_EQ(ui::Application->mainForm(), nullptr);
}

TEST_F(CreateForm, RunShowsTheMainFormAndEndsWhenItIsClosed)
{
    TAppForm* form = nullptr;
    ui::Application->createForm(form, QString::fromUtf8(appForm));
    // The run destroys the form when it is closed, so the plain pointer must not be used or
    // deleted afterwards; this one tells that it is gone.
    QPointer<TAppForm> watch(form);
    // Another window stays open: closing the main form still ends the run.
    QWidget other;
    // By default Qt ends its event loop when the last window closes, so this window would keep the
    // loop going if the run waited for that.
    other.show();
    bool wasShown = false;
    // Queued first because run() blocks. With the form as context, the call is dropped should the
    // form go earlier.
    QTimer::singleShot(0, form, [&] {
        wasShown = form->isVisible();
        form->close();
    });
    EXPECT_EQ(ui::Application->run(), 0);
    EXPECT_TRUE(wasShown);
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(ui::Application->mainForm(), nullptr);
}

TEST_F(CreateForm, RunWithoutAMainFormReturnsAtOnce)
{
    TAppForm* form = nullptr;
    ui::Application->createForm(form, QString::fromUtf8(appForm));
    // Made and deleted, not just never made: a stale main form would show up here. No timer is
    // set, so nothing would end an event loop if run() entered one.
    delete form;
    EXPECT_EQ(ui::Application->run(), 0);
}

} // namespace

#include "TApplicationTest.moc"
