// The form at the layout's own resolution: its frame, position, colours and
// tab order.

#include "UiTestSupport.h"

#include "TButton.h"
#include "TColors.h"
#include "TForm.h"
#include "TFormReader.h"
#include "TLabel.h"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Checks a form shown at a factor of one, mostly after reading a description: the relation of
// outer size to client area, the position, the background colour, closing, and how Tab moves
// between controls. A fixture makes an empty form for a test, which then reads one of two
// descriptions or sets properties directly. Focus tests show the form first and send keys to
// whichever control has the focus at that moment. A separate table checks how named colours and
// plain numbers become QColor values.
const auto* const appEnvironment = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment);

class Form : public ::testing::Test {
protected:
    void SetUp() override { form = std::make_unique<ui::TForm>(); }

    void read(const char* description) { ui::TFormReader::read(*form, QString::fromUtf8(description)); }

    // Searches at any depth and returns null if nothing of this type and name is found.
    template<class T>
    T* find(const char* name) const
    {
        return form->findChild<T*>(QString::fromLatin1(name));
    }

    std::unique_ptr<ui::TForm> form;
};

// Width and Height include the window frame, which is why the tests expect a smaller client area.
const char* const frame = R"(object Form1: TForm
  Left = 270
  Top = 28
  Width = 930
  Height = 599
  Caption = 'Form1'
  Color = clBtnFace
  Font.Charset = DEFAULT_CHARSET
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Font.Style = []
  OldCreateOrder = False
  PixelsPerInch = 96
  TextHeight = 13
end
)";

// The frame takes 8 pixels across and 27 down: 930 - 8 = 922 and 599 - 27 = 572. QWidget's size()
// is the client area, while the property Width is the outer one.
TEST_F(Form, ItsClientAreaIsItsSizeWithoutTheFrame)
{
    read(frame);
    EXPECT_EQ(form->size(), QSize(922, 572));
    EXPECT_EQ(form->outerWidth(), 930);
    EXPECT_EQ(form->outerHeight(), 599);
    EXPECT_EQ(form->clientWidth(), 922);
    EXPECT_EQ(form->clientHeight(), 572);
    EXPECT_EQ(form->property("Width"), 930);
    EXPECT_EQ(form->property("ClientHeight"), 572);
}

// The same sum the other way round: 300 + 8 = 308 and 200 + 27 = 227.
TEST_F(Form, ClientSizeCanBeGivenDirectly)
{
    form->setClientWidth(300);
    form->setClientHeight(200);
    EXPECT_EQ(form->size(), QSize(300, 200));
    EXPECT_EQ(form->outerWidth(), 308);
    EXPECT_EQ(form->outerHeight(), 227);
}

TEST_F(Form, OpensAtItsPositionWithItsCaption)
{
    read(frame);
    form->show();
    EXPECT_EQ(form->pos(), QPoint(270, 28));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Form1"));
    EXPECT_EQ(form->left(), 270);
    EXPECT_EQ(form->top(), 28);
}

TEST_F(Form, KeepsTheLayoutsMetrics)
{
    read(frame);
    EXPECT_EQ(form->pixelsPerInch(), 96);
    EXPECT_EQ(form->textHeight(), 13);
    // The layout's 96 pixels per inch match the screen here, so nothing is scaled or rounded.
    EXPECT_TRUE(form->scale().isPixelExact());
    EXPECT_EQ(form->formFont()->charset(), ui::TFont::DEFAULT_CHARSET);
}

TEST_F(Form, PaintsItsColour)
{
    read(frame);
    // Qt fills a widget's background from its palette by itself only if this flag is set, so the
    // palette colour alone would not prove enough.
    EXPECT_TRUE(form->autoFillBackground());
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(240, 240, 240));
    form->setColor(ui::TColors::clWindow);
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(255, 255, 255));
}

// Counts the signal instead of setting a flag, so a close that reported itself twice would fail.
TEST_F(Form, ClosingItSaysSo)
{
    int closed = 0;
    QObject::connect(form.get(), &ui::TForm::closed, [&] { ++closed; });
    form->show();
    form->close();
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(form->isVisible());
}

// ---------------------------------------------------------------------------
// Colours

struct ColorCase {
    const char* name;
    ui::TColors::TColor color;
    // An invalid QColor stands for "no colour", as in the None case.
    QColor rgb;
};

class Colors : public ::testing::TestWithParam<ColorCase> {};

TEST_P(Colors, MapToTheDefaultDesktopsRgb)
{
    EXPECT_EQ(ui::TColors::toQColor(GetParam().color), GetParam().rgb);
}

// A plain number holds blue, green and red from the high byte to the low one, the reverse of the
// usual RGB notation: 0x336699 has red 0x99, green 0x66 and blue 0x33.
INSTANTIATE_TEST_SUITE_P(
    Named, Colors,
    ::testing::Values(ColorCase{"BtnFace", ui::TColors::clBtnFace, QColor(240, 240, 240)},
                      ColorCase{"Window", ui::TColors::clWindow, QColor(255, 255, 255)},
                      ColorCase{"WindowText", ui::TColors::clWindowText, QColor(0, 0, 0)},
                      ColorCase{"Highlight", ui::TColors::clHighlight, QColor(0, 120, 215)},
                      ColorCase{"Red", ui::TColors::clRed, QColor(255, 0, 0)},
                      ColorCase{"Navy", ui::TColors::clNavy, QColor(0, 0, 128)},
                      ColorCase{"BlueGreenRedBytes", ui::TColors::TColor(0x336699), QColor(0x99, 0x66, 0x33)},
                      ColorCase{"None", ui::TColors::clNone, QColor()}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Tab order

// Created in one order, numbered in another; a label and a control that
// Tab passes by are in between.
const char* const tabForm = R"(object Form1: TForm
  object Label1: TLabel
    Caption = 'heading'
  end
  object ButtonA: TButton
    Left = 8
    TabOrder = 3
  end
  object ButtonB: TButton
    Left = 100
    TabOrder = 0
  end
  object ButtonC: TButton
    Left = 200
    TabOrder = 2
    TabStop = False
  end
  object ButtonD: TButton
    Left = 300
    TabOrder = 1
  end
  object ButtonE: TButton
    Left = 400
    TabOrder = 4
  end
end
)";

// By TabOrder the buttons are B, D, C, A, E. C has no tab stop, so four Tabs from B visit D, A and
// E and wrap round to B. Shift+Tab from B then wraps backwards to E.
TEST_F(Form, TabFollowsTabOrderPassingLabelsAndControlsWithoutTabStop)
{
    read(tabForm);
    form->show();
    auto* first = find<ui::TButton>("ButtonB");
    first->setFocus();
    ASSERT_EQ(form->focusWidget(), first);

    QStringList visited;
    for (int i = 0; i < 4; ++i) {
        // The key goes to the control focused at that moment; sending it to a fixed one would not
        // follow the chain.
        QTest::keyClick(form->focusWidget(), Qt::Key_Tab);
        visited << form->focusWidget()->objectName();
    }
    EXPECT_EQ(visited, (QStringList{QStringLiteral("ButtonD"), QStringLiteral("ButtonA"), QStringLiteral("ButtonE"),
                                    QStringLiteral("ButtonB")}));

    QTest::keyClick(form->focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(form->focusWidget()->objectName(), QStringLiteral("ButtonE"));
}

// TabStop takes Tab out of the focus policy and nothing else: ClickFocus still accepts the mouse,
// and StrongFocus adds Tab again.
TEST_F(Form, AControlWithoutTabStopStillTakesAClick)
{
    read(tabForm);
    auto* c = find<ui::TButton>("ButtonC");
    EXPECT_FALSE(c->tabStop());
    EXPECT_EQ(c->focusPolicy(), Qt::ClickFocus);
    c->setTabStop(true);
    EXPECT_EQ(c->focusPolicy(), Qt::StrongFocus);
}

// With D hidden, A disabled and C without a tab stop, Tab goes from B straight to E. Once D and A
// are restored, the way is B, D, A again, so their numbers must not be lost meanwhile.
TEST_F(Form, AHiddenOrDisabledControlIsPassedByAndKeepsItsPlace)
{
    read(tabForm);
    auto* a = find<ui::TButton>("ButtonA");
    auto* d = find<ui::TButton>("ButtonD");
    d->setControlVisible(false);
    a->setControlEnabled(false);
    form->show();
    find<ui::TButton>("ButtonB")->setFocus();
    QTest::keyClick(form->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(form->focusWidget()->objectName(), QStringLiteral("ButtonE"));
    EXPECT_FALSE(a->controlEnabled());
    EXPECT_FALSE(d->controlVisible());

    d->setControlVisible(true);
    a->setControlEnabled(true);
    find<ui::TButton>("ButtonB")->setFocus();
    QTest::keyClick(form->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(form->focusWidget(), d);
    QTest::keyClick(form->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(form->focusWidget(), a);
}

TEST_F(Form, ANewTabOrderTakesEffectAtOnce)
{
    read(tabForm);
    form->show();
    auto* e = find<ui::TButton>("ButtonE");
    e->setFocus();
    QTest::keyClick(e, Qt::Key_Tab);
    ASSERT_EQ(form->focusWidget()->objectName(), QStringLiteral("ButtonB"));

    // Moves A from 3 to 5, behind E with 4. Tab from E now finds A instead of wrapping round to B,
    // without the form being read or shown again.
    find<ui::TButton>("ButtonA")->setControlTabOrder(5);
    e->setFocus();
    QTest::keyClick(e, Qt::Key_Tab);
    EXPECT_EQ(form->focusWidget()->objectName(), QStringLiteral("ButtonA"));
}

// isVisible() is false for a child while its window is hidden, so controlVisible() has to report
// the control's own setting.
TEST_F(Form, ControlsKeepTheirOwnVisibleWhileTheFormIsHidden)
{
    read(tabForm);
    auto* e = find<ui::TButton>("ButtonE");
    EXPECT_TRUE(e->controlVisible());
    EXPECT_FALSE(e->isVisible());
    form->show();
    EXPECT_TRUE(e->isVisible());
}

} // namespace
