#pragma once

#include "TForm.h"
#include "TLoginDialogs.h"
#include "TMessageBoxes.h"

#include <QPointer>
#include <QString>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class QApplication;

namespace ui {

// The application object: Qt's application, the main form, the message
// boxes and the error report. One exists per process, reachable as
// ui::Application while it lives.
//
// A program's entry:
//
//     ui::TApplication app(argc, argv);
//     try {
//         app.createForm(Form1);
//     } catch (const std::exception& e) {
//         app.showStartupFailure(e);
//         return 1;
//     }
//     return app.run();
class TApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    // The executable's file name without its folder, cut at its first full
    // stop, every character after the first in lower case: "LAB.V2.EXE" is
    // "Lab", "persons" stays "persons".
    static QString titleFromExecutable(const QString& path);
    // text with a full stop added when its last character's code is above
    // that of "." (so not after ".", "-" or ")"; not to an empty text).
    static QString withFullStop(const QString& text);
    // The C++ class of an error without namespaces: "EDBEngineError".
    static QString errorClassName(const std::exception& error);
    // The text of the last-resort report: "Exception EDBEngineError in module
    // persons at 00000000000A1B2C.\nThe error's text." The address is the
    // error's own (EDBEngineError and EDatabaseError record where they were
    // raised), as an offset into the module that holds it; reportedAt
    // stands in for errors that record none.
    static QString startupFailureText(const std::exception& error, const QString& module, const void* reportedAt);

    // The title of the taskbar entry and of error boxes; also Qt's
    // application name, and so the window class.
    QString title() const { return title_; }
    // The executable's file name without its folder.
    QString exeName() const { return exeName_; }

    TMessageBoxes& messageBoxes() { return *messageBoxes_; }
    void setMessageBoxes(std::unique_ptr<TMessageBoxes> boxes);
    // Where the engine's login questions go while the application lives
    // (the real "Database Login" dialog unless replaced; null restores it).
    TLoginDialogs& loginDialogs() { return *loginDialogs_; }
    void setLoginDialogs(std::unique_ptr<TLoginDialogs> dialogs);
    // A box titled caption (the application's title when empty).
    TMessageBoxes::Button messageBox(const QString& text, const QString& caption = {},
                                     TMessageBoxes::Buttons buttons = QMessageBox::Ok,
                                     TMessageBoxes::Icon icon = TMessageBoxes::Icon::Information,
                                     TMessageBoxes::Button defaultButton = QMessageBox::NoButton);

    // The error report: a modal error box titled with the application's
    // title, showing the error's text with withFullStop(). The silent
    // db::EAbort shows nothing.
    void handleException(const std::exception& error);
    // The last-resort report of an error that left start-up: a box titled
    // "Application Error" with startupFailureText(). The caller then ends the
    // program with exit code 1.
    void showStartupFailure(const std::exception& error);

    // Creates a form of class T, owned by the application, and loads it from
    // its form description, the resource ":/forms/<class name>.form" (see
    // formResource()). The first form created is the main form. ref points to
    // the form while it loads; if loading fails, the form is destroyed, ref
    // is set to nullptr and the error propagates. A form may be deleted
    // before the application ends; the application then forgets it.
    template<class T>
    void createForm(T*& ref)
    {
        createFormFrom(ref, nullptr);
    }
    // The same, from a description given as text.
    template<class T>
    void createForm(T*& ref, const QString& description)
    {
        createFormFrom(ref, &description);
    }
    static QString formResource(const QMetaObject& formClass);

    TForm* mainForm() const { return mainForm_; }

    // Shows the main form and runs the event loop until the main form is
    // closed, which ends it at once. Then destroys the forms (pointers to them
    // dangle from here on) and returns the exit code, 0.
    int run();

private:
    template<class T>
    void createFormFrom(T*& ref, const QString* description)
    {
        static_assert(std::is_base_of_v<TForm, T>, "a form derives from ui::TForm");
        auto form = std::make_unique<T>();
        T* raw = form.get();
        ref = raw;
        try {
            adoptAndLoad(std::move(form), description);
        } catch (...) {
            ref = nullptr;
            throw;
        }
    }
    // Takes the form and loads it; on failure destroys it and rethrows.
    void adoptAndLoad(std::unique_ptr<TForm> form, const QString* description);
    void destroyForms();

    std::unique_ptr<QApplication> qt_;
    QString title_;
    QString exeName_;
    std::unique_ptr<TMessageBoxes> messageBoxes_;
    std::unique_ptr<TLoginDialogs> loginDialogs_;
    std::vector<QPointer<TForm>> forms_;
    QPointer<TForm> mainForm_;
};

extern TApplication* Application;

// Hands the exception being handled to the application's error report (to
// standard error when there is no application). Call only inside a catch.
void handleCurrentException() noexcept;

// Runs f, and passes any exception that leaves it to the application's error
// report. Qt cannot carry a C++ exception through its event loop, so every
// place where Qt calls into this program's code (a slot, an event handler, a
// model's or a delegate's method) runs its body inside guarded():
//
//     void TDBGrid::keyPressEvent(QKeyEvent* e)
//     {
//         guarded([&] { handleKey(e); });
//     }
//
// For a call that returns a value, set a local inside f and return it after.
template<class F>
void guarded(F&& f) noexcept
{
    try {
        std::forward<F>(f)();
    } catch (...) {
        handleCurrentException();
    }
}

} // namespace ui
