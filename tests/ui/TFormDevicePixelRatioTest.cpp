// The form where Qt scales by itself (a device pixel ratio of 1.5): the
// coordinates stay the layout's, Qt enlarges them, and the bitmap face gives
// way to a scalable one, since its pixels would no longer be the screen's.

#include "UiTestSupport.h"

#include "TForm.h"
#include "TFormReader.h"
#include "TLabel.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <memory>

namespace {

const auto* const appEnvironment = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment(
    {{"QT_ENABLE_HIGHDPI_SCALING", nullptr}, {"QT_FONT_DPI", nullptr}, {"QT_SCALE_FACTOR", "1.5"}}));

TEST(DevicePixelRatio, KeepsTheLayoutsCoordinatesAndTakesAScalableFace)
{
    ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 1.5);
    ui::TForm form;
    ui::TFormReader::read(form, QStringLiteral(R"(object Form1: TForm
  Width = 930
  Height = 599
  object Label1: TLabel
    Left = 344
    Top = 8
    Caption = 'Работа с компонентом TABLE'
  end
end
)"));
    auto* label = form.findChild<ui::TLabel*>(QStringLiteral("Label1"));
    ASSERT_NE(label, nullptr);

    EXPECT_TRUE(form.scale().isIdentity());
    EXPECT_FALSE(form.scale().isPixelExact());
    EXPECT_EQ(form.size(), QSize(922, 572));
    EXPECT_EQ(label->pos(), QPoint(344, 8));
    EXPECT_NE(QFontInfo(label->font()).family(), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(label->font().pixelSize(), 11);
}

} // namespace
