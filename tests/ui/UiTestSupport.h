#pragma once

// What the tests of the window layer share: one application object per test
// program, and message boxes that the test answers.

#include "TApplication.h"
#include "TMessageBoxes.h"

#include <QByteArray>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

namespace uitest {

// Records every box and answers with the next answer given in advance, or
// else with the box's default button.
class RecordingMessageBoxes : public ui::TMessageBoxes {
public:
    Button show(const Box& box) override
    {
        shown.push_back(box);
        if (!answers.empty()) {
            const Button a = answers.front();
            answers.pop_front();
            return a;
        }
        return box.defaultButton != QMessageBox::NoButton ? box.defaultButton : QMessageBox::Ok;
    }

    std::vector<Box> shown;
    std::deque<Button> answers;
};

// Puts a fresh recorder into the application; it lives until the next one.
inline RecordingMessageBoxes& recordMessageBoxes()
{
    auto boxes = std::make_unique<RecordingMessageBoxes>();
    RecordingMessageBoxes& recorder = *boxes;
    ui::Application->setMessageBoxes(std::move(boxes));
    return recorder;
}

// The application object of a test program. Qt reads some environment
// variables (the screen's resolution, its scaling) only when the application
// starts, so a program that needs them passes them here:
//
//     static auto* const env = ::testing::AddGlobalTestEnvironment(
//         new uitest::ApplicationEnvironment({{"QT_FONT_DPI", "144"}}));
class ApplicationEnvironment : public ::testing::Environment {
public:
    // A null value removes the variable.
    explicit ApplicationEnvironment(std::vector<std::pair<const char*, const char*>> variables = {})
        : variables_(std::move(variables))
    {
    }

    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        for (const auto& [name, value] : variables_) {
            if (value)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
        static int argc = 1;
        static char name[] = "uitest";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<ui::TApplication>(argc, argv);
    }

    void TearDown() override { app_.reset(); }

private:
    std::vector<std::pair<const char*, const char*>> variables_;
    std::unique_ptr<ui::TApplication> app_;
};

} // namespace uitest
