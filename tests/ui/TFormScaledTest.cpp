// The form on a screen of 144 logical dots per inch, one and a half times the
// resolution of its layout: every coordinate and size scales, and the text is
// a scalable face of the scaled size.

#include "UiTestSupport.h"

#include "TButton.h"
#include "TForm.h"
#include "TFormReader.h"
#include "TLabel.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Qt's own scaling off, so that the screen reports its resolution as it is.
const auto* const appEnvironment = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment(
    {{"QT_ENABLE_HIGHDPI_SCALING", "0"}, {"QT_SCALE_FACTOR", nullptr}, {"QT_FONT_DPI", "144"}}));

// The layout is made for 96 pixels per inch, so on the 144 dpi screen it is scaled by 144 / 96 =
// 1.5.
const char* const description = R"(object Form1: TForm
  Left = 270
  Top = 28
  Width = 930
  Height = 599
  Caption = 'Form1'
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  PixelsPerInch = 96
  TextHeight = 13
  object Label1: TLabel
    Left = 344
    Top = 8
    Width = 154
    Height = 13
    Caption = 'Работа с компонентом TABLE'
  end
  object Button1: TButton
    Left = 448
    Top = 344
    Width = 177
    Height = 33
    Caption = 'Открыть Query'
    TabOrder = 4
  end
end
)";

// Reads the description once per test and keeps its two controls at hand; both belong to the form.
class ScaledForm : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The numbers below hold for this resolution alone. A fatal failure in SetUp() keeps the
        // test body from running, so a wrong environment shows up here.
        ASSERT_EQ(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()), 144);
        form = std::make_unique<ui::TForm>();
        ui::TFormReader::read(*form, QString::fromUtf8(description));
        label = form->findChild<ui::TLabel*>(QStringLiteral("Label1"));
        button = form->findChild<ui::TButton*>(QStringLiteral("Button1"));
        ASSERT_TRUE(label && button);
    }

    std::unique_ptr<ui::TForm> form;
    ui::TLabel* label = nullptr;
    ui::TButton* button = nullptr;
};

// The frame of 8 by 27 pixels is taken off before scaling: (930 - 8) * 1.5 = 1383 and (599 - 27) *
// 1.5 = 858.
TEST_F(ScaledForm, ScalesTheClientAreaButNotTheScreenPosition)
{
    EXPECT_DOUBLE_EQ(form->scale().factor(), 1.5);
    EXPECT_EQ(form->size(), QSize(1383, 858));
    EXPECT_EQ(form->pos(), QPoint(270, 28));
    // The properties stay in the layout's pixels.
    EXPECT_EQ(form->outerWidth(), 930);
    EXPECT_EQ(form->outerHeight(), 599);
}

TEST_F(ScaledForm, ScalesEveryControlsBounds)
{
    // 448 * 1.5 = 672 and 344 * 1.5 = 516 are exact; 265.5 and 49.5 round up to 266 and 50.
    EXPECT_EQ(button->geometry(), QRect(672, 516, 266, 50));
    EXPECT_EQ(button->bounds(), QRect(448, 344, 177, 33));
    EXPECT_EQ(label->pos(), QPoint(516, 12));
}

// QFontInfo tells which face is really used, not the one asked for. The height is 11 * 1.5 = 16.5,
// rounded to 17.
TEST_F(ScaledForm, DrawsTextInAScalableFaceOfTheScaledSize)
{
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(button)}) {
        EXPECT_NE(QFontInfo(w->font()).family(), QStringLiteral("MS Sans Serif")) << w->objectName().toStdString();
        EXPECT_EQ(w->font().pixelSize(), 17) << w->objectName().toStdString();
    }
    EXPECT_EQ(form->font().pixelSize(), 17);
}

// The width comes from measuring the text, not from 154 * 1.5 = 231; boundsWidth() converts it
// back to layout pixels.
TEST_F(ScaledForm, SizesALabelToItsTextInTheScaledFont)
{
    const QSize text = QFontMetrics(label->font()).size(0, label->text());
    EXPECT_EQ(label->size(), text);
    EXPECT_EQ(label->boundsWidth(), qRound(text.width() / 1.5));
}

TEST_F(ScaledForm, ALayoutMadeAtTheScreensResolutionStaysAsItIs)
{
    // Layout and screen now agree, so the factor is 1 and the original face returns.
    form->setPixelsPerInch(144);
    EXPECT_TRUE(form->scale().isPixelExact());
    EXPECT_EQ(form->size(), QSize(922, 572));
    EXPECT_EQ(button->geometry(), QRect(448, 344, 177, 33));
    EXPECT_EQ(QFontInfo(label->font()).family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(label->size(), QSize(154, 13));

    // Going back must give the same bounds as before, so scaling has to start from the layout's
    // values and not from rounded ones.
    form->setPixelsPerInch(96);
    EXPECT_EQ(button->geometry(), QRect(672, 516, 266, 50));
}

} // namespace
