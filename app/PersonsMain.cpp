/*
 * Starts the program and carries it through to its exit code. Control passes from the application
 * object to the replacement dialogs, if given, then to class registration, form creation and the
 * event loop. Registration has to come before createForm, because the form description names
 * classes that the reader must know by then.
 */
#include "PersonsMain.h"

#include "TApplication.h"
#include "TFormReader.h"
#include "Unit1.h"

void registerPersonsClasses()
{
    // The form description lives in this library; a static library's
    // resources must be named to be linked in.
    Q_INIT_RESOURCE(Unit1);
    using ui::TFormReader;
    TFormReader::registerClass(TLabel::staticMetaObject);
    TFormReader::registerClass(TButton::staticMetaObject);
    TFormReader::registerClass(TDBGrid::staticMetaObject);
    TFormReader::registerClass(TDBNavigator::staticMetaObject);
    TFormReader::registerClass(TDBEdit::staticMetaObject);
    TFormReader::registerClass(TTable::staticMetaObject);
    TFormReader::registerClass(TQuery::staticMetaObject);
    TFormReader::registerClass(TDataSource::staticMetaObject);
    TFormReader::registerClass(TUpdateSQL::staticMetaObject);
}

int personsMain(int argc, char** argv, std::unique_ptr<ui::TMessageBoxes> boxes,
                std::unique_ptr<ui::TLoginDialogs> logins)
{
    ui::TApplication app(argc, argv);
    if (boxes)
        app.setMessageBoxes(std::move(boxes));
    if (logins)
        app.setLoginDialogs(std::move(logins));
    registerPersonsClasses();
    try {
        app.createForm(Form1);
    } catch (const std::exception& e) {
        // Reached for exceptions derived from std::exception; one of another type would leave
        // personsMain.
        app.showStartupFailure(e);
        return 1;
    }
    return app.run();
}
