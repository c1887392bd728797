#include "TApplication.h"

#include "EDBEngineError.h"
#include "EDatabaseError.h"
#include "EReadError.h"
#include "TFormReader.h"
#include "TModalLoginDialogs.h"
#include "TModalMessageBoxes.h"

#include <QApplication>
#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <cxxabi.h>
#include <dlfcn.h>
#include <typeinfo>

namespace ui {

// Not an owner: the constructor sets it and the destructor clears it last, so test it for null
// wherever code may run outside that span.
TApplication* Application = nullptr;

namespace {

QString fileNameOf(const QString& path)
{
    // Either separator: a title is also asked of Windows-style names.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    // With no separator slash is -1, so mid(0) keeps the whole name. "C:\Apps/LAB.EXE" has its
    // last separator at 7 and gives "LAB.EXE".
    return path.mid(slash + 1);
}

// Anything in the executable itself, to tell its addresses from those of shared libraries.
void anchorInExecutable() {}

} // namespace

TApplication::TApplication(int& argc, char** argv)
    : qt_(std::make_unique<QApplication>(argc, argv))
    , messageBoxes_(std::make_unique<TModalMessageBoxes>())
    , loginDialogs_(std::make_unique<TModalLoginDialogs>())
{
    Q_ASSERT(!Application);
    Application = this;

    QString path = QCoreApplication::applicationFilePath();
    if (path.isEmpty() && argc > 0)
        path = QString::fromLocal8Bit(argv[0]);
    exeName_ = fileNameOf(path);
    title_ = titleFromExecutable(path);
    // Not the display name: Qt would append that to every window caption.
    QCoreApplication::setApplicationName(title_);

    db::setErrorReporter([](const std::exception& e) {
        if (Application)
            Application->handleException(e);
    });
    engine::setLoginPrompt(loginDialogs_.get());
}

TApplication::~TApplication()
{
    // The forms are widgets and must go while qt_ still exists. forms_ holds only QPointers, so
    // destroying the vector would not delete them.
    destroyForms();
    engine::setLoginPrompt(nullptr);
    db::setErrorReporter({});
    Application = nullptr;
}

QString TApplication::titleFromExecutable(const QString& path)
{
    QString name = fileNameOf(path);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    // Empty for a path that ends in a separator or a name that starts with a full stop; front()
    // below needs at least one character.
    if (name.isEmpty())
        return name;
    // A first character stored as a surrogate pair takes two code units, which must not be split.
    const qsizetype first = name.front().isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(first) + name.mid(first).toLower();
}

QString TApplication::withFullStop(const QString& text)
{
    // Compares character codes: "Done" and "Page 7" gain a full stop, "Done!" does not because "!"
    // is 0x21 and "." is 0x2E.
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + QLatin1Char('.');
    return text;
}

QString TApplication::errorClassName(const std::exception& error)
{
    const char* mangled = typeid(error).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    // __cxa_demangle allocates its result with malloc, so it is freed here after the copy; on
    // failure the pointer is null and the mangled name is used.
    std::free(demangled);

    // Drop the namespaces of the class itself, not those inside template arguments.
    qsizetype start = 0;
    // Only a "::" at depth 0 moves start: "a::Box<b::Item>" becomes "Box<b::Item>", as the second
    // "::" lies inside the brackets.
    int depth = 0;
    for (qsizetype i = 0; i + 1 < name.size(); ++i) {
        const QChar c = name.at(i);
        if (c == QLatin1Char('<') || c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char('>') || c == QLatin1Char(')'))
            --depth;
        else if (depth == 0 && c == QLatin1Char(':') && name.at(i + 1) == QLatin1Char(':'))
            start = i + 2;
    }
    return name.mid(start);
}

QString TApplication::startupFailureText(const std::exception& error, const QString& module, const void* reportedAt)
{
    const void* address = reportedAt;
    if (const auto* e = dynamic_cast<const engine::EDBEngineError*>(&error))
        address = e->address();
    else if (const auto* e = dynamic_cast<const db::EDatabaseError*>(&error))
        address = e->address();

    // As an offset into its module, so that it names the same instruction in
    // every run whatever address the loader chose (addr2line takes it as is).
    QString moduleName = module;
    quintptr shown = quintptr(address);
    Dl_info at{};
    // For an address 0x7F0000001234 in a module loaded at 0x7F0000000000, shown becomes 0x1234. If
    // dladdr finds no module, the address stays absolute and the caller's module name is kept.
    if (address && dladdr(address, &at) && at.dli_fbase) {
        shown -= quintptr(at.dli_fbase);
        Dl_info self{};
        if (dladdr(reinterpret_cast<const void*>(&anchorInExecutable), &self) && self.dli_fbase != at.dli_fbase
            && at.dli_fname)
            moduleName = fileNameOf(QString::fromLocal8Bit(at.dli_fname));
    }
    const QString addressText =
        QStringLiteral("%1").arg(shown, int(sizeof(void*) * 2), 16, QLatin1Char('0')).toUpper();

    // The four-argument arg() substitutes in one pass, so a "%1" inside the error's text is left
    // as it is.
    return QStringLiteral("Exception %1 in module %2 at %3.\n%4")
        .arg(errorClassName(error), moduleName, addressText, withFullStop(QString::fromUtf8(error.what())));
}

void TApplication::setMessageBoxes(std::unique_ptr<TMessageBoxes> boxes)
{
    messageBoxes_ = boxes ? std::move(boxes) : std::make_unique<TModalMessageBoxes>();
}

void TApplication::setLoginDialogs(std::unique_ptr<TLoginDialogs> dialogs)
{
    loginDialogs_ = dialogs ? std::move(dialogs) : std::make_unique<TModalLoginDialogs>();
    // The engine is given a bare pointer, so it has to be told of each replacement.
    engine::setLoginPrompt(loginDialogs_.get());
}

TMessageBoxes::Button TApplication::messageBox(const QString& text, const QString& caption,
                                               TMessageBoxes::Buttons buttons, TMessageBoxes::Icon icon,
                                               TMessageBoxes::Button defaultButton)
{
    return messageBoxes_->show({caption.isEmpty() ? title_ : caption, text, icon, buttons, defaultButton, {}});
}

void TApplication::handleException(const std::exception& error)
{
    if (dynamic_cast<const db::EAbort*>(&error))
        return;
    messageBoxes_->show({title_, withFullStop(QString::fromUtf8(error.what())), TMessageBoxes::Icon::Error,
                         QMessageBox::Ok, QMessageBox::Ok, {}});
}

void TApplication::showStartupFailure(const std::exception& error)
{
    const void* reportedAt = __builtin_extract_return_addr(__builtin_return_address(0));
    messageBoxes_->show({QStringLiteral("Application Error"), startupFailureText(error, exeName_, reportedAt),
                         TMessageBoxes::Icon::Error, QMessageBox::Ok, QMessageBox::Ok, {}});
}

QString TApplication::formResource(const QMetaObject& formClass)
{
    QString name = QString::fromLatin1(formClass.className());
    // className() includes the namespace: "ui::TForm1" is cut to "TForm1". Without a colon
    // lastIndexOf() gives -1 and the whole name stays.
    name = name.mid(name.lastIndexOf(QLatin1Char(':')) + 1);
    return QStringLiteral(":/forms/%1.form").arg(name);
}

void TApplication::adoptAndLoad(std::unique_ptr<TForm> form, const QString* description)
{
    TForm* raw = form.release();
    forms_.emplace_back(raw);
    // Also true after the main form was deleted or failed to load, so the next form created takes
    // its place.
    if (!mainForm_) {
        mainForm_ = raw;
        // Closing the main window ends the program, whatever other windows are open.
        QObject::connect(raw, &TForm::closed, qt_.get(), [] { QCoreApplication::exit(0); });
    }
    try {
        if (description) {
            TFormReader::read(*raw, *description);
        } else {
            // metaObject() is virtual, so this names the form's actual class although only a TForm
            // is known here.
            const QString resource = formResource(*raw->metaObject());
            QFile file(resource);
            if (!file.open(QIODevice::ReadOnly))
                throw EReadError(QStringLiteral("Form description %1 not found").arg(resource).toStdString());
            TFormReader::read(*raw, file, resource);
        }
    } catch (...) {
        // Both records of the form are dropped before it is deleted, and the bare throw passes on
        // the original exception, on which createFormFrom() clears the caller's pointer.
        forms_.pop_back();
        if (mainForm_ == raw)
            mainForm_ = nullptr;
        delete raw;
        throw;
    }
}

void TApplication::destroyForms()
{
    mainForm_ = nullptr;
    // Last created first: a later form may refer to an earlier one.
    while (!forms_.empty()) {
        // A form deleted earlier has left a null QPointer here, and deleting null does nothing.
        delete forms_.back().data();
        forms_.pop_back();
    }
}

int TApplication::run()
{
    // Without a main form nothing would be shown whose closing ends the event loop.
    if (!mainForm_)
        return 0;
    mainForm_->show();
    const int code = QApplication::exec();
    destroyForms();
    return code;
}

void handleCurrentException() noexcept
{
    auto report = [](const std::exception& e) {
        if (Application)
            Application->handleException(e);
        else
            std::fprintf(stderr, "%s\n", e.what());
    };
    try {
        try {
            // Rethrows the exception being handled to recover its type. With none being handled,
            // this would end the program through std::terminate.
            throw;
        } catch (const std::exception& e) {
            report(e);
        } catch (...) {
            report(std::runtime_error("Unknown exception"));
        }
    } catch (...) {
        // The report itself failed (no memory for the box, say): the one
        // place left to say anything is standard error.
        std::fputs("An error occurred while an error was being reported\n", stderr);
    }
}

} // namespace ui
