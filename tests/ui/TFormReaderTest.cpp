// The form reader: the syntax of form descriptions, the values it sets, the
// order in which components come to life, links, handlers and its errors.

#include "UiTestSupport.h"

#include "EDBEngineError.h"
#include "EDatabaseError.h"
#include "EReadError.h"
#include "TButton.h"
#include "TColors.h"
#include "TFont.h"
#include "TForm.h"
#include "TFormReader.h"
#include "TLabel.h"
#include "TNotifyEvent.h"

#include <QBuffer>
#include <algorithm>
#include <QPointer>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Reads small form descriptions through ui::TFormReader into a test form and checks the
// components, property values, links, handlers and messages that result. Probe components and the
// test form write what happens to them into one shared log, and the form also records who sent it
// an event. The fixture clears that log and makes a fresh form before a test, then the test reads
// a description and looks the components up by name. Two tables drive the parameterised tests: one
// pairs a property line with the value it sets, the other pairs a faulty description with its
// message and position.
const auto* const appEnvironment = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment);

// The log is a function-local static, so it exists from its first use and is shared by the probes
// and the form, which have no pointer to the test. It outlives a test, which is why SetUp() clears
// it.
std::vector<QString>& loadLog()
{
    static std::vector<QString> log;
    return log;
}

} // namespace

namespace probes {

// A component with a property of every kind a description can set, that
// notes when it is loading and loaded.
class TProbe : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Int MEMBER intValue)
    Q_PROPERTY(qint64 Big MEMBER bigValue)
    Q_PROPERTY(uint Count MEMBER countValue)
    Q_PROPERTY(double Real MEMBER realValue)
    Q_PROPERTY(QString Text MEMBER textValue)
    Q_PROPERTY(bool Flag MEMBER flagValue)
    Q_PROPERTY(QStringList Lines MEMBER linesValue)
    Q_PROPERTY(ui::TColors::TColor Color MEMBER colorValue)
    Q_PROPERTY(ui::TFont::TFontStyles Style MEMBER styleValue)
    Q_PROPERTY(ui::TFont* Font READ font)
    Q_PROPERTY(probes::TProbe* Link MEMBER link)
    Q_PROPERTY(QObject* Any MEMBER any)
    Q_PROPERTY(ui::TNotifyEvent OnChange MEMBER onChange)
    Q_PROPERTY(int Fixed READ fixed)
    Q_PROPERTY(bool FailOnLoad MEMBER failOnLoad)
    Q_PROPERTY(int hidden MEMBER hiddenValue)

public:
    // The reader makes components through the meta-object, so the constructor has to be
    // Q_INVOKABLE and take the owner as QObject*. The ClassWithoutConstructor case shows the
    // message for a class that has none.
    Q_INVOKABLE explicit TProbe(QObject* owner = nullptr)
        : QObject(owner)
        , font_(new ui::TFont(this))
    {
    }

    // The property has no setter: a description reaches into the returned object instead, so
    // Font.Name = 'Arial' sets Name on this font and leaves the pointer as it is.
    ui::TFont* font() const { return font_; }
    // Has a READ accessor and no way to write, so that the ReadOnlyProperty case can tell a
    // property that cannot be set from one that does not exist.
    int fixed() const { return 7; }

    // The object name is part of the entry, so the log also shows that a component has its name
    // before loading() is called.
    Q_INVOKABLE void loading() { loadLog().push_back(QStringLiteral("loading ") + objectName()); }
    // Adds the name of the linked probe to the entry, which proves that links were resolved before
    // this call. An unlinked probe logs just "loaded Probe1".
    Q_INVOKABLE void loaded()
    {
        loadLog().push_back(QStringLiteral("loaded ") + objectName()
                            + (link ? QStringLiteral(" linked to ") + link->objectName() : QString()));
        // The entry is written before the throw, so a failing probe is still the last one in the
        // log. The error is deliberately not an EReadError, so a test can see whether the reader
        // passes a foreign exception on unchanged.
        if (failOnLoad)
            throw engine::EDBEngineError(engine::ErrorKind::TableMissing, "Table does not exist: " + name());
    }

    std::string name() const { return objectName().toStdString(); }

    // Signed and 32 bits wide on the usual platforms, while Big takes values such as 4294967296,
    // which is 2 to the 32nd and needs a qint64.
    int intValue = 0;
    qint64 bigValue = 0;
    // Unsigned, so it takes 3000000000, which is above the largest 32-bit int of 2147483647, but
    // must refuse -1 as out of range.
    uint countValue = 0;
    double realValue = 0;
    QString textValue;
    bool flagValue = false;
    QStringList linesValue;
    // Starts as a colour that no case expects, so a Color line that had no effect would show up as
    // a mismatch.
    ui::TColors::TColor colorValue = ui::TColors::clBlack;
    ui::TFont::TFontStyles styleValue;
    // Typed as TProbe*, so the reader has to check the class of the component named: linking it to
    // a TLabel is an error. The pointer does not own its target.
    TProbe* link = nullptr;
    // Typed as plain QObject*, so it can name a component of another class, such as the button
    // Button2 in smallForm.
    QObject* any = nullptr;
    // An event is a property too: its value in a description is the name of a method of the form,
    // not of a component.
    ui::TNotifyEvent onChange;
    // Set from the description, so one text can be read both with and without a failure in
    // loaded().
    bool failOnLoad = false;
    // Backs the property hidden, which starts with a small letter unlike the others. The reader is
    // expected to answer that the class has no such property, although the meta-object lists it.
    int hiddenValue = 0;

private:
    // Created with the probe as its owner and never replaced, so font() returns the same object
    // for the probe's whole life.
    ui::TFont* font_;
};

// Registered, but the reader cannot make one.
class TNoConstructor : public QObject {
    Q_OBJECT
};

} // namespace probes

namespace {

using probes::TProbe;

// The form the descriptions below are read into: fields for some of their
// components and the handlers their events name.
class TTestForm : public ui::TForm {
    Q_OBJECT
    Q_PROPERTY(ui::TLabel* Label1 MEMBER Label1)
    Q_PROPERTY(ui::TButton* Button1 MEMBER Button1)
    Q_PROPERTY(ui::TButton* Button2 MEMBER Button2)
    Q_PROPERTY(probes::TProbe* Probe3 MEMBER Probe3)
    Q_PROPERTY(ui::TButton* Wrong MEMBER Wrong)

public:
    Q_INVOKABLE explicit TTestForm(QObject* owner = nullptr)
        : ui::TForm(owner)
    {
    }

    // The reader fills these members through the properties of the same names when it makes a
    // component so named. They start as null and stay so if the description has no such component.
    ui::TLabel* Label1 = nullptr;
    ui::TButton* Button1 = nullptr;
    ui::TButton* Button2 = nullptr;
    // smallForm has no Probe3, so there it must stay null; threeProbes has one, and there it must
    // be set even when loading fails later.
    TProbe* Probe3 = nullptr;
    // Declared for a TButton, while the FieldOfWrongClass case gives this name to a TLabel and
    // expects the reader to refuse it.
    ui::TButton* Wrong = nullptr;

    // Senders in the order in which the handlers ran. Both handlers append here, so a test can
    // compare the whole sequence at once.
    std::vector<QObject*> senders;
    // Optional extra work for Button1Click. A test puts a throwing function here to see what
    // becomes of an exception that leaves a handler.
    std::function<void()> onClick;

    // Hides TForm::loaded() to note when the root loads; passes it on.
    Q_INVOKABLE void loaded()
    {
        // Logged before the base class does its part, so the entry marks the moment at which the
        // reader's call arrives here.
        loadLog().push_back(QStringLiteral("loaded ") + objectName());
        // The function hides the one of the base class, so without this call the work of
        // TForm::loaded() would be skipped for the test form.
        ui::TForm::loaded();
    }

public slots:
    // The reader looks handlers up by name and by the single QObject* parameter; a name it cannot
    // find gives "has no method ...(QObject* Sender)". The sender is recorded first, so it is kept
    // even if the hook then throws.
    void Button1Click(QObject* Sender)
    {
        senders.push_back(Sender);
        // Most tests leave the hook empty, and calling an empty std::function would throw
        // std::bad_function_call.
        if (onClick)
            onClick();
    }
    void ProbeChange(QObject* Sender) { senders.push_back(Sender); }
};

// Common ground of the plain tests and of the two parameterised suites derived from it. It owns
// the form that descriptions are read into and gives short forms of reading and finding.
class FormReader : public ::testing::Test {
protected:
    // GoogleTest runs this once per suite, and FormReaderValues and FormReaderErrors inherit it.
    // In a full run the same two classes are therefore registered three times in one process, so
    // registerClass() has to accept a class it already knows.
    static void SetUpTestSuite()
    {
        ui::TFormReader::registerClass(TProbe::staticMetaObject);
        ui::TFormReader::registerClass(probes::TNoConstructor::staticMetaObject);
    }

    void SetUp() override
    {
        // Entries of the previous test would otherwise be compared with this one's expectations.
        loadLog().clear();
        // A component name may occur just once on a form, so a second description with a Probe1
        // needs a new form.
        form = std::make_unique<TTestForm>();
        // Keeps a plain pointer to the recorder, which the fixture does not own. Tests use it to
        // see which message boxes would have been shown.
        boxes = &uitest::recordMessageBoxes();
    }

    // The literals hold Cyrillic text in UTF-8, so decoding them as Latin-1 would garble captions.
    // The QString is a copy, so the bytes need to live just as long as the call.
    void read(const char* description) { ui::TFormReader::read(*form, QString::fromUtf8(description)); }

    // Searches the direct children alone, so a result also proves that the component sits on the
    // form itself. Returns null if the name or the type does not match; a control nested in
    // another one has to be sought with form->findChild().
    template<class T>
    T* find(const char* name) const
    {
        return form->findChild<T*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    }

    std::unique_ptr<TTestForm> form;
    uitest::RecordingMessageBoxes* boxes = nullptr;
};

// ---------------------------------------------------------------------------
// Values

struct ValueCase {
    // Becomes part of the test's name, so it must be unique in the table and consist of letters
    // and digits.
    const char* name;
    const char* line; // one property line of Probe1
    // Name to read the value back by. With the prefix "Font." it means a property of the probe's
    // font.
    const char* property;
    // Has to carry the property's own type: enums and flags are wrapped with QVariant::fromValue()
    // so that they are compared as such.
    QVariant expected;
};

// Adds the parameter to the existing fixture through WithParamInterface; TestWithParam would bring
// in a second ::testing::Test base.
class FormReaderValues : public FormReader, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(FormReaderValues, SetsTheProperty)
{
    const ValueCase& c = GetParam();
    // Wraps the line in a form with one probe. The array is a named variable because constData()
    // below points into it.
    const QByteArray text = QByteArray("object Form1: TTestForm\n  object Probe1: TProbe\n    ") + c.line
        + "\n  end\nend\n";
    read(text.constData());
    TProbe* probe = find<TProbe>("Probe1");
    // A fatal check, since the lines below dereference the probe.
    ASSERT_NE(probe, nullptr);
    QObject* target = probe;
    QString name = QString::fromLatin1(c.property);
    // QObject::property() does not follow dots, so the path is resolved by hand: "Font.Name" loses
    // its first 5 characters and Name is then asked of the font object.
    if (name.startsWith(QStringLiteral("Font."))) {
        target = probe->font();
        name = name.mid(5);
    }
    // The description is read back through the meta-object, not the member, so enums, flags and
    // lists can share one comparison. For example "Int = $FF" has to give 15 * 16 + 15 = 255.
    EXPECT_EQ(target->property(name.toLatin1().constData()), c.expected) << c.line;
}

// The cases cover the notations of a value. In strings a doubled quote stands for one quote,
// #13#10 is a carriage return and a line feed, and codes are UTF-16 values, so #1056#1072'z' gives
// two Cyrillic letters and a z. Pieces join directly or across lines with +. The lambda turns the
// case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FormReaderValues,
    ::testing::Values(
        ValueCase{"Integer", "Int = 42", "Int", 42}, ValueCase{"NegativeInteger", "Int = -11", "Int", -11},
        ValueCase{"HexInteger", "Int = $FF", "Int", 255},
        ValueCase{"LargeInteger", "Big = 4294967296", "Big", qint64(4294967296)},
        ValueCase{"Unsigned", "Count = 3000000000", "Count", 3000000000u},
        ValueCase{"Real", "Real = 1.5", "Real", 1.5}, ValueCase{"RealWithExponent", "Real = -2.5E2", "Real", -250.0},
        ValueCase{"IntegerForReal", "Real = 2", "Real", 2.0},
        ValueCase{"String", "Text = 'Lab 2 v2'", "Text", QStringLiteral("Lab 2 v2")},
        ValueCase{"EmptyString", "Text = ''", "Text", QString()},
        ValueCase{"EmbeddedQuote", "Text = 'it''s'", "Text", QStringLiteral("it's")},
        ValueCase{"Utf8Text", "Text = 'Работа с компонентом TABLE'", "Text",
                  QStringLiteral("Работа с компонентом TABLE")},
        ValueCase{"CharacterCodes", "Text = 'a'#13#10'b'", "Text", QStringLiteral("a\r\nb")},
        ValueCase{"UnicodeCodes", "Text = #1056#1072'z'", "Text", QStringLiteral("Раz")},
        ValueCase{"HexCode", "Text = #$41", "Text", QStringLiteral("A")},
        ValueCase{"ConcatenatedParts", "Text = 'long ' +\n      'text'", "Text", QStringLiteral("long text")},
        ValueCase{"IdentifierAsString", "Text = Chelovek", "Text", QStringLiteral("Chelovek")},
        ValueCase{"True", "Flag = True", "Flag", true}, ValueCase{"FalseInAnyCase", "Flag = FALSE", "Flag", false},
        ValueCase{"StringList", "Lines.Strings = (\n      'Select * FROM Chelovek'\n      'WHERE 1')", "Lines",
                  QStringList{QStringLiteral("Select * FROM Chelovek"), QStringLiteral("WHERE 1")}},
        ValueCase{"ListWithoutStringsSuffix", "Lines = ('one')", "Lines", QStringList{QStringLiteral("one")}},
        ValueCase{"SetAsStringList", "Lines = [dgEditing, dgTitles]", "Lines",
                  QStringList{QStringLiteral("dgEditing"), QStringLiteral("dgTitles")}},
        ValueCase{"EmptySet", "Lines = []", "Lines", QStringList{}},
        ValueCase{"EnumKey", "Color = clBtnFace", "Color", QVariant::fromValue(ui::TColors::clBtnFace)},
        ValueCase{"EnumKeyInAnyCase", "Color = CLWINDOW", "Color", QVariant::fromValue(ui::TColors::clWindow)},
        ValueCase{"EnumAsInteger", "Color = 16777215", "Color", QVariant::fromValue(ui::TColors::clWhite)},
        ValueCase{"Flags", "Style = [fsBold, fsItalic]", "Style",
                  QVariant::fromValue(ui::TFont::TFontStyles(ui::TFont::fsBold | ui::TFont::fsItalic))},
        ValueCase{"NoFlags", "Style = []", "Style", QVariant::fromValue(ui::TFont::TFontStyles())},
        ValueCase{"PropertyNameInAnyCase", "int = 5", "Int", 5},
        ValueCase{"DottedName", "Font.Name = 'Arial'", "Font.Name", QStringLiteral("Arial")},
        ValueCase{"DottedEnum", "Font.Charset = RUSSIAN_CHARSET", "Font.Charset",
                  QVariant::fromValue(ui::TFont::RUSSIAN_CHARSET)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FormReader, ReadsFromADeviceWithAByteOrderMark)
{
    // The three escaped bytes are the UTF-8 byte order mark. A hex escape takes in all hex digits
    // that follow, and it ends correctly here because the o of "object" is not one.
    QByteArray text = "\xEF\xBB\xBFobject Form1: TTestForm\n  Caption = 'Форма'\nend\n";
    // QBuffer works on the array it is given and does not own it, so text must outlive the device.
    QBuffer device(&text);
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    ui::TFormReader::read(*form, device);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Форма"));
    EXPECT_EQ(form->objectName(), QStringLiteral("Form1"));
}

TEST_F(FormReader, FindsRegisteredClassesByNameWithoutNamespaceInAnyCase)
{
    // The meta-object's own name for this class is probes::TProbe, so a plain comparison with
    // className() would not find it.
    EXPECT_EQ(ui::TFormReader::findClass(QStringLiteral("TProbe")), &TProbe::staticMetaObject);
    EXPECT_EQ(ui::TFormReader::findClass(QStringLiteral("tprobe")), &TProbe::staticMetaObject);
    // TLabel and TButton are not registered by this fixture, yet the reader must know them.
    EXPECT_EQ(ui::TFormReader::findClass(QStringLiteral("TLabel")), &ui::TLabel::staticMetaObject);
    EXPECT_EQ(ui::TFormReader::findClass(QStringLiteral("TButton")), &ui::TButton::staticMetaObject);
    // An unregistered name gives null rather than an exception; the reader itself turns that into
    // "unknown class" with a position.
    EXPECT_EQ(ui::TFormReader::findClass(QStringLiteral("TTable")), nullptr);
}

// ---------------------------------------------------------------------------
// Components

const char* const smallForm = R"(object Form1: TTestForm
  Left = 270
  Top = 28
  Width = 400
  Height = 300
  Caption = 'Form1'
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  object Label1: TLabel
    Left = 8
    Top = 8
    Caption = 'Работа с компонентом TABLE'
  end
  object Button1: TButton
    Left = 128
    Top = 40
    Width = 105
    Height = 33
    Caption = 'Первая запись'
    TabOrder = 1
    OnClick = Button1Click
  end
  object Button2: TButton
    Left = 232
    Top = 40
    Width = 105
    Height = 33
    Caption = 'Назад'
    TabOrder = 0
    OnClick = button1click
  end
  object Probe1: TProbe
    OnChange = ProbeChange
    Any = Button2
  end
end
)";

// A control gets the form as its parent widget, while the probe, which is no widget, gets it as
// its QObject parent. In both cases the form owns the component and deletes it.
TEST_F(FormReader, CreatesControlsOnTheFormAndComponentsOwnedByIt)
{
    read(smallForm);
    auto* label = find<ui::TLabel>("Label1");
    auto* button = find<ui::TButton>("Button1");
    auto* probe = find<TProbe>("Probe1");
    ASSERT_TRUE(label && button && probe);
    EXPECT_EQ(label->parentWidget(), form.get());
    EXPECT_EQ(button->parentWidget(), form.get());
    EXPECT_EQ(probe->parent(), form.get());
    EXPECT_EQ(form->objectName(), QStringLiteral("Form1"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Form1"));
    EXPECT_EQ(label->text(), QStringLiteral("Работа с компонентом TABLE"));
    // The description's numbers come through unchanged here, as the layout is not scaled in this
    // environment.
    EXPECT_EQ(button->geometry(), QRect(128, 40, 105, 33));
    // A link is given by name and has to end as a pointer to that very button.
    EXPECT_EQ(probe->any, find<ui::TButton>("Button2"));
}

TEST_F(FormReader, SetsTheFormsFieldsToItsComponents)
{
    read(smallForm);
    EXPECT_EQ(form->Label1, find<ui::TLabel>("Label1"));
    EXPECT_EQ(form->Button1, find<ui::TButton>("Button1"));
    EXPECT_EQ(form->Button2, find<ui::TButton>("Button2"));
    // No component of smallForm has this name, and a field without a component is not an error.
    EXPECT_EQ(form->Probe3, nullptr);
}

// Button1 covers columns 128 to 128 + 105 - 1 = 232 and Button2 starts at 232, so they share one
// column; row 50 lies inside both. Their TabOrder is the reverse of their creation order, so
// stacking by TabOrder would give the wrong button on top.
TEST_F(FormReader, StacksControlsInCreationOrder)
{
    read(smallForm);
    // Button2's left edge lies on Button1's last column: the later one is on top there.
    EXPECT_EQ(form->childAt(232, 50), find<ui::TButton>("Button2"));
    EXPECT_EQ(form->childAt(231, 50), find<ui::TButton>("Button1"));
}

// Both buttons name the same method, Button2 in small letters, so the match has to ignore case and
// the sender alone tells the clicks apart. Space and Return must each run the handler too, which
// makes three entries for Button1.
TEST_F(FormReader, BindsHandlersByNameAndAClickRunsThem)
{
    read(smallForm);
    auto* button1 = find<ui::TButton>("Button1");
    auto* button2 = find<ui::TButton>("Button2");
    form->show();
    QTest::mouseClick(button1, Qt::LeftButton);
    QTest::mouseClick(button2, Qt::LeftButton);
    // The mouse click on Button2 may have moved the focus, so Button1 gets it back before the keys
    // are sent.
    button1->setFocus();
    QTest::keyClick(button1, Qt::Key_Space);
    QTest::keyClick(button1, Qt::Key_Return);
    EXPECT_EQ(form->senders, (std::vector<QObject*>{button1, button2, button1, button1}));
    // An exception in a handler ends in a message box, so an empty list shows that the handlers
    // ran without one.
    EXPECT_TRUE(boxes->shown.empty());
}

// Qt does not support exceptions passing through its event delivery, so an error from a handler
// has to be caught before it gets there. This one starts in the hook, leaves Button1Click and must
// end as a single error box.
TEST_F(FormReader, AnErrorOfAHandlerGoesToTheErrorReport)
{
    read(smallForm);
    form->onClick = [] { throw db::EDatabaseError("Query1", "Dataset not in edit or insert mode"); };
    form->show();
    QTest::mouseClick(find<ui::TButton>("Button1"), Qt::LeftButton);
    // Fatal on purpose: the lines below index the first entry, which must exist.
    ASSERT_EQ(boxes->shown.size(), 1u);
    // The text joins the component's name and the message, and adds the closing full stop that the
    // exception was not given.
    EXPECT_EQ(boxes->shown[0].text, QStringLiteral("Query1: Dataset not in edit or insert mode."));
    EXPECT_EQ(boxes->shown[0].title, ui::Application->title());
    EXPECT_EQ(boxes->shown[0].icon, ui::TMessageBoxes::Icon::Error);
}

// The handler belongs to the form although the event belongs to the probe. The event is called
// directly, since the probe does nothing that would fire it, and the argument passed arrives as
// Sender.
TEST_F(FormReader, BindsEventsOfAnyComponentToTheForm)
{
    read(smallForm);
    auto* probe = find<TProbe>("Probe1");
    ASSERT_TRUE(probe->onChange);
    EXPECT_EQ(probe->onChange.receiver(), form.get());
    EXPECT_EQ(probe->onChange.methodName(), QStringLiteral("ProbeChange"));
    probe->onChange(probe);
    EXPECT_EQ(form->senders, std::vector<QObject*>{probe});
}

// Inner is a child of Outer and not of the form, so the fixture's find() would return null for it;
// the recursive form->findChild() is used instead.
TEST_F(FormReader, NestedControlsArePlacedOnTheirEnclosingControl)
{
    read(R"(object Form1: TTestForm
  object Outer: TButton
    object Inner: TLabel
      Caption = 'inner'
    end
  end
end
)");
    auto* outer = find<ui::TButton>("Outer");
    ASSERT_NE(outer, nullptr);
    auto* inner = form->findChild<ui::TLabel*>(QStringLiteral("Inner"));
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->parentWidget(), outer);
}

// ---------------------------------------------------------------------------
// Order

const char* const threeProbes = R"(object Form1: TTestForm
  object Probe1: TProbe
    Int = 1
  end
  object Probe2: TProbe
    Link = Probe3
    FailOnLoad = %1
  end
  object Probe3: TProbe
    Link = Probe1
  end
end
)";

// Probe2 links to Probe3, which is described after it, so links can be resolved only once the
// components exist. The expected order is loading() for the three probes, then loaded() for the
// form, then loaded() for the probes as created.
TEST_F(FormReader, LoadsEveryComponentInCreationOrderAfterAllAreLinked)
{
    // Fills the %1 of FailOnLoad. The temporary byte array lives until read() returns, which is
    // long enough.
    read(QString::fromUtf8(threeProbes).arg(QStringLiteral("False")).toUtf8().constData());
    EXPECT_EQ(loadLog(), (std::vector<QString>{
                             QStringLiteral("loading Probe1"),
                             QStringLiteral("loading Probe2"),
                             QStringLiteral("loading Probe3"),
                             QStringLiteral("loaded Form1"),
                             QStringLiteral("loaded Probe1"),
                             QStringLiteral("loaded Probe2 linked to Probe3"),
                             QStringLiteral("loaded Probe3 linked to Probe1"),
                         }));
}

// Probe2 throws from loaded() with its link already set. The exception must arrive with its own
// type, kind and text, not wrapped in an EReadError, and Probe3 must not be told that it is
// loaded.
TEST_F(FormReader, AnErrorWhileLoadingStopsTheLaterComponentsAndPassesAsItIs)
{
    try {
        read(QString::fromUtf8(threeProbes).arg(QStringLiteral("True")).toUtf8().constData());
        // Reached only if read() returned normally. An exception of another type would not be
        // caught below and would fail the test as well.
        FAIL() << "no error";
    } catch (const engine::EDBEngineError& e) {
        EXPECT_STREQ(e.what(), "Table does not exist: Probe2");
        EXPECT_EQ(e.kind(), engine::ErrorKind::TableMissing);
    }
    // Probe2 logs before it throws, so its entry has to be the last one.
    EXPECT_EQ(loadLog().back(), QStringLiteral("loaded Probe2 linked to Probe3"));
    EXPECT_EQ(std::count(loadLog().begin(), loadLog().end(), QStringLiteral("loaded Probe3 linked to Probe1")), 0);
    // The fields were set as the components were made, so they hold all three.
    EXPECT_EQ(form->Probe3, find<TProbe>("Probe3"));
}

// ---------------------------------------------------------------------------
// Errors

struct ErrorCase {
    const char* name;
    const char* description;
    // The complete expected text, in UTF-8, with the position in front. It is compared as a whole,
    // so a change of wording in the reader breaks the case.
    const char* message;
    // Lines and columns count from 1. In "  object Label1: TLable" there are 17 characters before
    // the class name, so the error is at column 18.
    int line;
    int column;
};

class FormReaderErrors : public FormReader, public ::testing::WithParamInterface<ErrorCase> {};

// Checks the position twice, as text in the message and as numbers from the exception, since the
// two could drift apart.
TEST_P(FormReaderErrors, NameThePlaceTheComponentAndTheProperty)
{
    const ErrorCase& c = GetParam();
    try {
        read(c.description);
        FAIL() << "no error for " << c.name;
    } catch (const ui::EReadError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QString::fromUtf8(c.message));
        EXPECT_EQ(e.line(), c.line);
        EXPECT_EQ(e.column(), c.column);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormReaderErrors,
    ::testing::Values(
        ErrorCase{"UnknownClass", "object Form1: TTestForm\n  object Label1: TLable\n  end\nend\n",
                  "line 2, column 18: Label1: unknown class TLable", 2, 18},
        ErrorCase{"UnknownProperty", "object Form1: TTestForm\n  object Label1: TLabel\n    Capton = 'x'\n  end\nend\n",
                  "line 3, column 5: Label1.Capton: class TLabel has no property Capton", 3, 5},
        ErrorCase{"UnknownInnerProperty",
                  "object Form1: TTestForm\n  object Label1: TLabel\n    Font.Heigth = -11\n  end\nend\n",
                  "line 3, column 5: Label1.Font.Heigth: class TFont has no property Heigth", 3, 5},
        ErrorCase{"QtsOwnPropertyIsNotPublished", "object Form1: TTestForm\n  object Probe1: TProbe\n    hidden = 1\n  end\nend\n",
                  "line 3, column 5: Probe1.hidden: class TProbe has no property hidden", 3, 5},
        ErrorCase{"PropertyOfAPlainValue", "object Form1: TTestForm\n  object Probe1: TProbe\n    Int.Value = 1\n  end\nend\n",
                  "line 3, column 5: Probe1.Int: Int has no properties of its own", 3, 5},
        ErrorCase{"StringForInteger", "object Form1: TTestForm\n  object Label1: TLabel\n    Left = 'abc'\n  end\nend\n",
                  "line 3, column 12: Label1.Left: expected an integer, found string 'abc'", 3, 12},
        ErrorCase{"IntegerOutOfRange", "object Form1: TTestForm\n  object Label1: TLabel\n    Left = 99999999999\n  end\nend\n",
                  "line 3, column 12: Label1.Left: 99999999999 is out of range", 3, 12},
        ErrorCase{"NegativeUnsigned", "object Form1: TTestForm\n  object Probe1: TProbe\n    Count = -1\n  end\nend\n",
                  "line 3, column 13: Probe1.Count: -1 is out of range", 3, 13},
        ErrorCase{"NumberForBoolean", "object Form1: TTestForm\n  object Label1: TLabel\n    AutoSize = 1\n  end\nend\n",
                  "line 3, column 16: Label1.AutoSize: expected True or False, found number 1", 3, 16},
        ErrorCase{"UnknownEnumKey", "object Form1: TTestForm\n  Color = clBtnFac\nend\n",
                  "line 2, column 11: Form1.Color: clBtnFac is not a value of TColor", 2, 11},
        ErrorCase{"UnknownSetElement", "object Form1: TTestForm\n  Font.Style = [fsBold, fsBld]\nend\n",
                  "line 2, column 25: Form1.Font.Style: fsBld is not a value of TFontStyles", 2, 25},
        ErrorCase{"IdentifierForSet", "object Form1: TTestForm\n  Font.Style = fsBold\nend\n",
                  "line 2, column 16: Form1.Font.Style: expected a set [...] of TFontStyles, found identifier fsBold",
                  2, 16},
        ErrorCase{"NumberInStringList",
                  "object Form1: TTestForm\n  object Probe1: TProbe\n    Lines.Strings = (\n      'a'\n      5)\n  end\nend\n",
                  "line 5, column 7: Probe1.Lines.Strings: expected a string, found number 5", 5, 7},
        ErrorCase{"ReadOnlyProperty", "object Form1: TTestForm\n  object Probe1: TProbe\n    Fixed = 1\n  end\nend\n",
                  "line 3, column 13: Probe1.Fixed: the property is read-only", 3, 13},
        ErrorCase{"MissingHandler",
                  "object Form1: TTestForm\n  object Button1: TButton\n    OnClick = Button1Clik\n  end\nend\n",
                  "line 3, column 15: Button1.OnClick: TTestForm has no method Button1Clik(QObject* Sender)", 3, 15},
        ErrorCase{"StringForHandler", "object Form1: TTestForm\n  object Button1: TButton\n    OnClick = 'x'\n  end\nend\n",
                  "line 3, column 15: Button1.OnClick: expected the name of a method, found string 'x'", 3, 15},
        ErrorCase{"LinkToUnknownComponent",
                  "object Form1: TTestForm\n  object Probe1: TProbe\n    Link = Probe9\n  end\nend\n",
                  "line 3, column 12: Probe1.Link: no component named Probe9", 3, 12},
        ErrorCase{"LinkToComponentOfWrongClass",
                  "object Form1: TTestForm\n  object Label1: TLabel\n  end\n  object Probe1: TProbe\n    Link = Label1\n  end\nend\n",
                  "line 5, column 12: Probe1.Link: Label1 is a TLabel, not a TProbe", 5, 12},
        ErrorCase{"FieldOfWrongClass", "object Form1: TTestForm\n  object Wrong: TLabel\n  end\nend\n",
                  "line 2, column 17: TTestForm.Wrong: the field is for a TButton, the component is a TLabel", 2, 17},
        ErrorCase{"DuplicateName",
                  "object Form1: TTestForm\n  object Label1: TLabel\n  end\n  object label1: TLabel\n  end\nend\n",
                  "line 4, column 3: label1: a component of this name exists already", 4, 3},
        ErrorCase{"ClassWithoutConstructor", "object Form1: TTestForm\n  object X1: TNoConstructor\n  end\nend\n",
                  "line 2, column 14: X1: class TNoConstructor has no Q_INVOKABLE constructor "
                  "TNoConstructor(QObject* owner)",
                  2, 14},
        ErrorCase{"WrongRootClass", "object Form1: TForm9\nend\n",
                  "line 1, column 15: Form1: the description is of class TForm9, the form is a TTestForm", 1, 15},
        ErrorCase{"UnterminatedString",
                  "object Form1: TTestForm\n  object Label1: TLabel\n    Caption = 'abc\n  end\nend\n",
                  "line 3, column 15: unterminated string", 3, 15},
        ErrorCase{"MissingEquals", "object Form1: TTestForm\n  Left 5\nend\n",
                  "line 2, column 8: expected '=', found number 5", 2, 8},
        ErrorCase{"MissingValue", "object Form1: TTestForm\n  Left =\nend\n",
                  "line 3, column 1: expected a value, found identifier end", 3, 1},
        ErrorCase{"MissingEnd", "object Form1: TTestForm\n  object Label1: TLabel\n  end\n",
                  "line 4, column 1: expected 'end' of object Form1 (line 1), found end of text", 4, 1},
        ErrorCase{"TextAfterTheLastEnd", "object Form1: TTestForm\nend\nobject\n",
                  "line 3, column 1: expected end of text after the last 'end', found identifier object", 3, 1},
        ErrorCase{"NotAnObject", "form Form1: TTestForm\nend\n",
                  "line 1, column 1: expected 'object', found identifier form", 1, 1},
        ErrorCase{"UnclosedSet", "object Form1: TTestForm\n  Font.Style = [fsBold\nend\n",
                  "line 3, column 1: expected ',', found identifier end", 3, 1},
        ErrorCase{"UnclosedList", "object Form1: TTestForm\n  object Probe1: TProbe\n    Lines.Strings = (\n      'a'\n",
                  "line 5, column 1: expected ')' closing the list of line 3, found end of text", 5, 1},
        ErrorCase{"PlusWithoutString", "object Form1: TTestForm\n  Caption = 'a' + 5\nend\n",
                  "line 2, column 19: expected a string after '+', found number 5", 2, 19},
        ErrorCase{"CodeWithoutDigits", "object Form1: TTestForm\n  Caption = 'a'#\nend\n",
                  "line 2, column 16: expected a character code after #", 2, 16},
        ErrorCase{"Collection", "object Form1: TTestForm\n  object Probe1: TProbe\n    Lines = <\n      item\n      end>\n",
                  "line 3, column 13: collections (<item ... end>) are not supported", 3, 13},
        ErrorCase{"HexWithoutDigits", "object Form1: TTestForm\n  Left = $\nend\n",
                  "line 2, column 10: expected hexadecimal digits after $", 2, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// The optional third argument is put in front of the position in the message, so that errors from
// several descriptions can be told apart.
TEST_F(FormReader, ErrorsNameTheDescriptionWhenGivenAName)
{
    try {
        ui::TFormReader::read(*form, QStringLiteral("object Form1: TTestForm\n  Colour = clRed\nend\n"),
                              QStringLiteral("Unit1.form"));
        FAIL() << "no error";
    } catch (const ui::EReadError& e) {
        EXPECT_STREQ(e.what(), "Unit1.form, line 2, column 3: Form1.Colour: class TTestForm has no property Colour");
    }
}

TEST_F(FormReader, ASyntaxErrorCreatesNothing)
{
    EXPECT_THROW(read("object Form1: TTestForm\n  object Probe1: TProbe\n  end\n  Left = \nend\n"), ui::EReadError);
    EXPECT_EQ(find<TProbe>("Probe1"), nullptr);
    EXPECT_TRUE(loadLog().empty());
}

} // namespace

#include "TFormReaderTest.moc"
