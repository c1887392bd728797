// Static texts: sized to their text in the window's font, which at 96 pixels
// per inch is the bitmap MS Sans Serif with the metrics the layout was made
// with.

#include "UiTestSupport.h"

#include "TFont.h"
#include "TForm.h"
#include "TFormReader.h"
#include "TLabel.h"

#include <QAccessible>
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Registered during static initialisation, so the application object is up before the first
// fixture builds a form. GoogleTest takes ownership of the environment; the pointer only gives the
// call a place at namespace scope.
const auto* const appEnvironment = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment);

const char* const bitmapFontFile = "/usr/share/wine/fonts/ms_sans_serif.ttf";

class Label : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected pixel sizes hold only with this font. A skip in SetUp() also keeps the test
        // body from running, so no test meets the null form.
        if (!QFileInfo::exists(QString::fromLatin1(bitmapFontFile)))
            GTEST_SKIP() << bitmapFontFile << " is missing (Debian package fonts-wine)";
        form = std::make_unique<ui::TForm>();
    }

    // The form is passed as the parent and nothing here deletes the label. The caption is set
    // after construction, so the size comes from setCaption().
    ui::TLabel* addLabel(const QString& caption)
    {
        auto* label = new ui::TLabel(form.get());
        label->setCaption(caption);
        return label;
    }

    std::unique_ptr<ui::TForm> form;
};

struct SizeCase {
    // Becomes the suffix of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    QString caption;
    QSize size;
};

class LabelSize : public Label, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LabelSize, IsThatOfTheLayout)
{
    // The control's own bounds and the widget's size are checked apart: at 96 pixels per inch no
    // scaling comes between them, so they must agree.
    ui::TLabel* label = addLabel(GetParam().caption);
    EXPECT_EQ(QSize(label->boundsWidth(), label->boundsHeight()), GetParam().size);
    EXPECT_EQ(label->size(), GetParam().size);
}

// The long lines magnify an error in one advance: 295 hyphens of 3 pixels give 885 and 133 low
// lines of 6 give 798, so one pixel too many per character would show as 295 or 133. The height of
// 13 is one line.
INSTANTIATE_TEST_SUITE_P(
    HeadingsAndSeparators, LabelSize,
    ::testing::Values(SizeCase{"TableHeading", QStringLiteral("Работа с компонентом TABLE"), QSize(154, 13)},
                      SizeCase{"HyphenLine", QString(295, QLatin1Char('-')), QSize(885, 13)},
                      SizeCase{"QueryHeading", QStringLiteral("Работа с компонентом QUERY "), QSize(161, 13)},
                      SizeCase{"LowLineLine", QString(133, QLatin1Char('_')), QSize(798, 13)},
                      SizeCase{"ModificationHeading", QStringLiteral("Модификация таблицы"), QSize(117, 13)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Label, UsesTheBitmapStrikeOfTheWindowsFont)
{
    ui::TLabel* label = addLabel(QStringLiteral("x"));
    // QFontInfo tells which font was really matched, where QFont would only repeat what was asked
    // for.
    const QFontInfo info(label->font());
    EXPECT_EQ(info.family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(info.pixelSize(), 13);
    EXPECT_TRUE(info.exactMatch());
    EXPECT_EQ(label->controlFont()->name(), QStringLiteral("MS Sans Serif"));
    // Eight points at 96 pixels per inch are 8 * 96 / 72 = 10.67, rounded to 11; the minus sign
    // marks a character height, which is less than the strike's 13 pixels.
    EXPECT_EQ(label->controlFont()->height(), -11);
    EXPECT_EQ(label->controlFont()->size(), 8);
}

TEST_F(Label, IgnoresTheSizeItIsGivenWhileItSizesItself)
{
    // Left and Top must be taken from the text, while a Width and Height of 1 cannot be mistaken
    // for the measured 154 by 13.
    ui::TFormReader::read(*form, QStringLiteral(R"(object Form1: TForm
  object Label1: TLabel
    Left = 344
    Top = 8
    Width = 1
    Height = 1
    Caption = 'Работа с компонентом TABLE'
  end
end
)"));
    // The search works only if the reader gives the component's name to the widget as its object
    // name.
    auto* label = form->findChild<ui::TLabel*>(QStringLiteral("Label1"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->geometry(), QRect(344, 8, 154, 13));
}

TEST_F(Label, FollowsItsCaption)
{
    ui::TLabel* label = addLabel(QStringLiteral("Модификация таблицы"));
    label->setCaption(QStringLiteral("Работа с компонентом TABLE"));
    EXPECT_EQ(label->size(), QSize(154, 13));
    // Two lines of 13 pixels make 26, so the line break must count in the measured height.
    label->setCaption(QStringLiteral("line one\nline two"));
    EXPECT_EQ(label->height(), 26);
}

TEST_F(Label, WithoutAutoSizeKeepsItsBounds)
{
    ui::TLabel* label = addLabel(QStringLiteral("Работа с компонентом TABLE"));
    // Comes before setBounds(), because a label that sizes itself ignores the size it is given.
    // Both captions are wider than 50 pixels, so any later sizing would show.
    label->setAutoSize(false);
    label->setBounds(QRect(10, 20, 50, 40));
    EXPECT_EQ(label->geometry(), QRect(10, 20, 50, 40));
    label->setCaption(QStringLiteral("Модификация таблицы"));
    EXPECT_EQ(label->geometry(), QRect(10, 20, 50, 40));
}

TEST_F(Label, ShowsMarkupAsPlainText)
{
    ui::TLabel* label = addLabel(QStringLiteral("<b>a</b>"));
    // Read as rich text, the label would be as wide as one bold letter; all eight characters must
    // count.
    EXPECT_EQ(label->width(), QFontMetrics(label->font()).horizontalAdvance(QStringLiteral("<b>a</b>")));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(Label, FollowsTheFormsFontUntilItHasItsOwn)
{
    ui::TLabel* label = addLabel(QStringLiteral("Модификация таблицы"));
    ASSERT_TRUE(label->parentFont());

    // A change of the form's font must reach the label without ending the link between them.
    form->formFont()->setStyle(ui::TFont::fsBold);
    EXPECT_EQ(label->controlFont()->style(), ui::TFont::TFontStyles(ui::TFont::fsBold));
    EXPECT_TRUE(label->font().bold());
    EXPECT_TRUE(label->parentFont());
    form->formFont()->setStyle({});

    // Changing the label's own font ends the link, so the italic set on the form below must not
    // arrive.
    label->controlFont()->setHeight(-16);
    EXPECT_FALSE(label->parentFont());
    EXPECT_GT(label->height(), 13);
    form->formFont()->setStyle(ui::TFont::fsItalic);
    EXPECT_FALSE(label->font().italic());
    EXPECT_EQ(label->controlFont()->height(), -16);

    // Linking again takes over the form's font as it is now: the italic set in the meantime
    // arrives, and the label's own height of -16 is lost.
    label->setParentFont(true);
    EXPECT_TRUE(label->font().italic());
    EXPECT_EQ(label->controlFont()->height(), -11);
}

TEST_F(Label, OfAnotherFaceOrHeightTakesAScalableFace)
{
    ui::TLabel* label = addLabel(QStringLiteral("Модификация таблицы"));
    label->controlFont()->setHeight(-16);
    EXPECT_NE(QFontInfo(label->font()).family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(label->font().pixelSize(), 16);
    // Back to the bitmap's height first, so that the name alone causes the second change of face.
    // The scalable face takes the 11 as its pixel size, not the strike's 13.
    label->controlFont()->setHeight(-11);
    label->controlFont()->setName(QStringLiteral("Arial"));
    EXPECT_NE(QFontInfo(label->font()).family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(label->font().pixelSize(), 11);
}

TEST_F(Label, TakesTheFontsColour)
{
    ui::TLabel* label = addLabel(QStringLiteral("x"));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 0, 0));
    // Red also tells the channel order: with red and blue exchanged the result would be (0, 0,
    // 255).
    label->controlFont()->setColor(ui::TColors::clRed);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(255, 0, 0));
}

TEST_F(Label, TakesNoFocus)
{
    ui::TLabel* label = addLabel(QStringLiteral("x"));
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(label->takesTabFocus());
}

// A caption of one character repeated, "-" or "_", is a line on the window:
// a screen reader is told it is a separator and reads no name for it.
struct AccessibleCase {
    const char* name;
    QString caption;
    QAccessible::Role role;
    QString accessibleName;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failure would print the raw bytes of the case.
void PrintTo(const AccessibleCase& c, std::ostream* os) { *os << c.name; }

// Not built on Label: nothing is measured here, so these cases run even where the bitmap font is
// missing.
class LabelAccessible : public ::testing::TestWithParam<AccessibleCase> {};

TEST_P(LabelAccessible, TakesItsRoleFromItsCaption)
{
    const AccessibleCase& c = GetParam();
    ui::TForm form;
    auto* label = new ui::TLabel(&form);
    // An ordinary heading first, so that the interface is made while the label is plain static
    // text.
    label->setCaption(QStringLiteral("Модификация таблицы"));
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(i, nullptr);
    // The role follows a caption set after the interface was made.
    label->setCaption(c.caption);
    EXPECT_EQ(i->role(), c.role);
    EXPECT_EQ(i->text(QAccessible::Name), c.accessibleName);
}

// The edges of the rule: two hyphens are a separator but one is not, and neither a mix of both
// characters nor a run of another character counts. An empty caption stays static text.
INSTANTIATE_TEST_SUITE_P(
    Captions, LabelAccessible,
    ::testing::Values(
        AccessibleCase{"HyphenLine", QString(295, QLatin1Char('-')), QAccessible::Separator, QString()},
        AccessibleCase{"LowLineLine", QString(133, QLatin1Char('_')), QAccessible::Separator, QString()},
        AccessibleCase{"TwoHyphens", QStringLiteral("--"), QAccessible::Separator, QString()},
        AccessibleCase{"OneHyphen", QStringLiteral("-"), QAccessible::StaticText, QStringLiteral("-")},
        AccessibleCase{"MixedLine", QStringLiteral("-_-_"), QAccessible::StaticText, QStringLiteral("-_-_")},
        AccessibleCase{"EqualsLine", QStringLiteral("====="), QAccessible::StaticText, QStringLiteral("=====")},
        AccessibleCase{"LineWithText", QStringLiteral("--- итог ---"), QAccessible::StaticText,
                       QStringLiteral("--- итог ---")},
        AccessibleCase{"Heading", QStringLiteral("Модификация таблицы"), QAccessible::StaticText,
                       QStringLiteral("Модификация таблицы")},
        AccessibleCase{"Empty", QString(), QAccessible::StaticText, QString()}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
